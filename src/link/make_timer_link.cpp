#include "livesplit_one_link.h"
#include "livesplit_server_link.h"
#include "timer_link.h"

std::unique_ptr<TimerLink> makeTimerLink(const TimerLinkConfig& config)
{
    switch (config.kind) {
    case TimerLinkConfig::Kind::Keys:
        return nullptr;
    case TimerLinkConfig::Kind::LiveSplitServer:
        return std::make_unique<LiveSplitServerLink>(config);
    case TimerLinkConfig::Kind::LiveSplitOne:
        return std::make_unique<LiveSplitOneLink>(config);
    }
    return nullptr;
}
