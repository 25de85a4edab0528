// A build without Qt Network has no timer link: Vantrel presses keys.
#include "timer_link.h"

std::unique_ptr<TimerLink> makeTimerLink(const TimerLinkConfig&) { return nullptr; }
