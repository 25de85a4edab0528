// The link to LiveSplit One. LiveSplit One runs in a browser and cannot
// listen, so Vantrel is the WebSocket server and LiveSplit One connects to it
// (its Settings, "Connect to Server", ws://HOST:PORT); it does not reconnect
// by itself. Current versions speak JSON, confirm every command and report
// every change of the timer; older ones take plain-text commands and never
// answer.
#pragma once

#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>
#include <QWebSocketServer>
#include <deque>
#include <optional>
#include <vector>

#include "link_support.h"
#include "timer_link.h"

class QJsonObject;
class QWebSocket;

class LiveSplitOneLink : public TimerLink {
    Q_OBJECT

public:
    // Listens on config.host and config.port at once; port 0 takes a free port.
    explicit LiveSplitOneLink(const TimerLinkConfig& config, QObject* parent = nullptr);
    ~LiveSplitOneLink() override;

    bool send(TimerKey key) override;
    LinkState state() const override;
    QString peer() const override;
    QString describe() const override;

    // The port listened on (the chosen one for port 0); 0 while not listening.
    quint16 serverPort() const;

private:
    // What the connected LiveSplit One speaks: unknown until it answers the
    // first ping, or does not within the reply time.
    enum class Protocol { Probing, Json, PlainText };

    // A command sent in JSON and not answered yet; no key for our ping.
    struct Pending {
        std::optional<TimerKey> key;
        QDeadlineTimer deadline;
    };

    // HOST:PORT as configured, with the chosen port while listening.
    QString listenAddress() const;
    void listen();
    void refuse(const QString& reason);
    void accept();
    void dropClient();
    void setProtocol(Protocol protocol);
    void transmit(TimerKey key);
    void sendJson(const char* command, std::optional<TimerKey> key);
    void expireReplies();
    void armReplyTimer();
    void failAllPending(const QString& reason);
    void receive(const QString& text);
    void takeReply(const QJsonObject& reply);
    void takeEvent(const QString& event);

    QString host_;
    quint16 port_;
    QWebSocketServer server_;
    RetryTimer retryTimer_;
    QString refusal_;

    // The connected LiveSplit One, a child of this link.
    QPointer<QWebSocket> client_;
    Protocol protocol_ = Protocol::Probing;
    std::deque<Pending> pending_;
    QTimer replyTimer_;
    // Commands given while the protocol is still unknown, sent once it is.
    std::vector<TimerKey> held_;
};
