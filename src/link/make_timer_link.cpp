/*
 * Chooses the timer link for a configuration, in two steps: a check that gives a reason when this
 * build cannot serve it, and a factory that runs the same check first. An empty reason speaks only
 * for the build, not for whether a connection will succeed.
 */
#include "livesplit_server_link.h"
#include "timer_link.h"
#ifdef VANTREL_LINK_WEBSOCKETS
#include "livesplit_one_link.h"
#endif

QString timerLinkUnavailable(const TimerLinkConfig& config)
{
#ifdef VANTREL_LINK_WEBSOCKETS
    (void)config;
    return {};
#else
    if (config.kind == TimerLinkConfig::Kind::LiveSplitOne)
        return QStringLiteral("this build of Vantrel has no WebSocket support, which LiveSplit One needs");
    if (config.kind == TimerLinkConfig::Kind::LiveSplitServer && config.transport == TimerLinkConfig::Transport::WebSocket)
        return QStringLiteral("this build of Vantrel has no WebSocket support: start LiveSplit's TCP server and "
                              "use livesplit-tcp://");
    return {};
#endif
}

std::unique_ptr<TimerLink> makeTimerLink(const TimerLinkConfig& config)
{
    // Null also comes back for Kind::Keys, for which timerLinkUnavailable() is empty; that tells
    // it from an unsupported kind.
    if (!timerLinkUnavailable(config).isEmpty())
        return nullptr;
    switch (config.kind) {
    case TimerLinkConfig::Kind::Keys:
        return nullptr;
    case TimerLinkConfig::Kind::LiveSplitServer:
        return std::make_unique<LiveSplitServerLink>(config);
    case TimerLinkConfig::Kind::LiveSplitOne:
#ifdef VANTREL_LINK_WEBSOCKETS
        return std::make_unique<LiveSplitOneLink>(config);
#else
        return nullptr;
#endif
    }
    return nullptr;
}
