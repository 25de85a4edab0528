// A build without Qt Network has no timer link: Vantrel presses keys.
#include "timer_link.h"

QString timerLinkUnavailable(const TimerLinkConfig& config)
{
    if (config.kind == TimerLinkConfig::Kind::Keys)
        return {};
    return QStringLiteral("this build of Vantrel has no timer link");
}

std::unique_ptr<TimerLink> makeTimerLink(const TimerLinkConfig&) { return nullptr; }
