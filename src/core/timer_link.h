// How Vantrel reaches the runner's timer besides key presses: a link to
// LiveSplit's server (TCP or WebSocket, Vantrel the client) or to LiveSplit
// One (WebSocket, Vantrel the server). A link sends the run's split, pause and
// reset as the timer's commands, confirms each, and reports what the runner
// does on the timer, so that the run follows it.
#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>

#include "run_ports.h"

class QSettings;

// Which link this machine uses. Kept with Qt's per-user settings, not in a
// settings file: the link belongs to the machine, the split images' settings
// to the run.
struct TimerLinkConfig {
    enum class Kind { Keys, LiveSplitServer, LiveSplitOne };
    enum class Transport { Tcp, WebSocket };

    Kind kind = Kind::Keys;
    // LiveSplit's server: the host to connect to, and how.
    // LiveSplit One: the address Vantrel listens on (127.0.0.1 unless the
    // timer runs on another PC).
    Transport transport = Transport::Tcp;
    QString host = QStringLiteral("localhost");
    quint16 port = 16834;

    // "keys", "livesplit-tcp://HOST:PORT", "livesplit-ws://HOST:PORT",
    // "livesplit-one://ADDRESS:PORT": the form of the --timer option.
    QString toUrl() const;
    // None, with *error saying why, for a text that names no link.
    static std::optional<TimerLinkConfig> fromUrl(const QString& text, QString* error);

    // The per-user settings; a missing or unreadable entry reads as Keys.
    static TimerLinkConfig load(QSettings& settings);
    void save(QSettings& settings) const;

    friend bool operator==(const TimerLinkConfig&, const TimerLinkConfig&) = default;
};

// What the runner did on the timer, for the run to follow.
enum class TimerAction { Started, Reset, SplitUndone, SplitSkipped };

// Where a link stands.
enum class LinkState {
    Waiting,    // connecting, or listening for LiveSplit One
    Connected,  // peer() names the other side
    Refused,    // the last attempt failed; retried after a back-off
};

class TimerLink : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Sends the command for the run's key without waiting; false when
    // nothing could be sent (not connected). Its outcome follows as
    // commandConfirmed or commandFailed.
    virtual bool send(TimerKey key) = 0;

    virtual LinkState state() const = 0;
    // The other side's address while connected; otherwise the address
    // connected to or listened on.
    virtual QString peer() const = 0;
    // One line for the window and standard error, e.g.
    // "LiveSplit server localhost:16834 (TCP): connected".
    virtual QString describe() const = 0;

signals:
    void stateChanged();
    void commandConfirmed(TimerKey key);
    // The timer did not carry out the command; the reason is for the runner.
    void commandFailed(TimerKey key, const QString& reason);
    // The runner acted on the timer (not an effect of our own commands).
    void timerActed(TimerAction action);
};

// Why this build of Vantrel cannot make the configuration's link, for the
// runner; empty when it can (and for Keys). A build without Qt WebSockets has
// neither LiveSplit One nor LiveSplit's WebSocket server.
QString timerLinkUnavailable(const TimerLinkConfig& config);

// The link for the configuration; none for Keys or a link this build cannot
// make.
std::unique_ptr<TimerLink> makeTimerLink(const TimerLinkConfig& config);
