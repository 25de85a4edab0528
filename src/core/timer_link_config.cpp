/*
 * Turns a timer link configuration into one short text and back, and keeps that text under a
 * single settings key. Writing and parsing share one scheme table, so a link kind is known to both
 * or to neither. Loading runs the stored text through the same checks as any other text and falls
 * back to the defaults when they fail.
 */
#include <QSettings>
#include <QUrl>

#include "timer_link.h"

namespace {

struct Scheme {
    const char* name;
    TimerLinkConfig::Kind kind;
    TimerLinkConfig::Transport transport;
};

constexpr Scheme schemes[] = {
    {"livesplit-tcp", TimerLinkConfig::Kind::LiveSplitServer, TimerLinkConfig::Transport::Tcp},
    {"livesplit-ws", TimerLinkConfig::Kind::LiveSplitServer, TimerLinkConfig::Transport::WebSocket},
    {"livesplit-one", TimerLinkConfig::Kind::LiveSplitOne, TimerLinkConfig::Transport::WebSocket},
};

const QString keysName = QStringLiteral("keys");
const QString settingsKey = QStringLiteral("timer/link");

}  // namespace

QString TimerLinkConfig::toUrl() const
{
    if (kind == Kind::Keys)
        return keysName;
    for (const Scheme& scheme : schemes) {
        // LiveSplit One has a single row, so its transport is not compared: a configuration still
        // holding the default Tcp is written as livesplit-one and reads back as WebSocket.
        if (scheme.kind == kind && (kind == Kind::LiveSplitOne || scheme.transport == transport)) {
            QUrl url;
            url.setScheme(QString::fromLatin1(scheme.name));
            url.setHost(host);
            url.setPort(port);
            return url.toString();
        }
    }
    return keysName;
}

std::optional<TimerLinkConfig> TimerLinkConfig::fromUrl(const QString& text, QString* error)
{
    // A null error is allowed and only drops the message; on success *error is left untouched.
    const auto fail = [&](const QString& why) -> std::optional<TimerLinkConfig> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const QString trimmed = text.trimmed();
    if (trimmed == keysName)
        return TimerLinkConfig{};

    const QUrl url(trimmed, QUrl::StrictMode);
    const Scheme* scheme = nullptr;
    for (const Scheme& candidate : schemes) {
        if (url.scheme() == QLatin1String(candidate.name))
            scheme = &candidate;
    }
    const QString expected = QStringLiteral(
        "expected keys, livesplit-tcp://HOST:PORT, livesplit-ws://HOST:PORT or livesplit-one://ADDRESS:PORT");
    if (!url.isValid() || !scheme)
        return fail(QStringLiteral("\"%1\" names no timer link: %2").arg(trimmed, expected));
    if (url.host().isEmpty())
        return fail(QStringLiteral("\"%1\" names no host: %2").arg(trimmed, expected));
    if (!url.userInfo().isEmpty() || !(url.path().isEmpty() || url.path() == QLatin1String("/"))
        || url.hasQuery() || url.hasFragment())
        return fail(QStringLiteral("\"%1\" has more than a host and a port: %2").arg(trimmed, expected));
    // A text without a port gets 16834 whatever its scheme. The range check refuses port 0 and
    // keeps the cast to quint16 below lossless.
    const int port = url.port(16834);
    if (port < 1 || port > 65535)
        return fail(QStringLiteral("\"%1\" has no valid port (1 to 65535)").arg(trimmed));

    TimerLinkConfig config;
    config.kind = scheme->kind;
    config.transport = scheme->transport;
    config.host = url.host();
    config.port = static_cast<quint16>(port);
    return config;
}

TimerLinkConfig TimerLinkConfig::load(QSettings& settings)
{
    const QString stored = settings.value(settingsKey).toString();
    // A missing entry reads as an empty text, which matches no scheme and so gives the default,
    // Keys.
    return fromUrl(stored, nullptr).value_or(TimerLinkConfig{});
}

void TimerLinkConfig::save(QSettings& settings) const { settings.setValue(settingsKey, toUrl()); }
