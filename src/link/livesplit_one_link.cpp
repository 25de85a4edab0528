#include "livesplit_one_link.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <utility>

namespace {

constexpr int replyMs = 1000;
// LiveSplit One's messages are a few dozen bytes; anything near this is not
// LiveSplit One.
constexpr quint64 maxMessageBytes = 64 * 1024;

const QString alreadyConnected = QStringLiteral("Vantrel already has a LiveSplit One connected");

struct Command {
    TimerKey key;
    const char* json;   // the "command" of current versions
    const char* plain;  // the text older versions take
};

constexpr Command commands[] = {
    {TimerKey::Split, "split", "split"},
    {TimerKey::Pause, "togglePauseOrStart", "togglepause"},
    {TimerKey::Reset, "reset", "reset"},
};

const Command& commandFor(TimerKey key)
{
    return *std::find_if(std::begin(commands), std::end(commands),
                         [key](const Command& command) { return command.key == key; });
}

struct Event {
    const char* name;
    TimerAction action;
};

// The timer's changes the run follows; the others (pauses, comparisons,
// ...) are no concern of the run's.
constexpr Event events[] = {
    {"Started", TimerAction::Started},
    {"Reset", TimerAction::Reset},
    {"SplitUndone", TimerAction::SplitUndone},
    {"SplitSkipped", TimerAction::SplitSkipped},
    // A split the runner makes on the timer moves the run forward without
    // Vantrel's image, as a skip does.
    {"Splitted", TimerAction::SplitSkipped},
};

void warn(const QString& message) { std::fprintf(stderr, "vantrel: %s\n", qPrintable(message)); }

// The start of what the other side sent, on one line.
QString excerpt(const QString& text)
{
    constexpr qsizetype shown = 100;
    const QString line = text.left(shown).simplified();
    return text.size() > shown ? line + QStringLiteral("...") : line;
}

QString peerOf(const QWebSocket& socket)
{
    QHostAddress address = socket.peerAddress();
    // A LiveSplit One on IPv4 reaching a server on all addresses.
    bool mapped = false;
    if (const quint32 ipv4 = address.toIPv4Address(&mapped); mapped)
        address = QHostAddress(ipv4);
    return hostAndPort(address.toString(), socket.peerPort());
}

}  // namespace

LiveSplitOneLink::LiveSplitOneLink(const TimerLinkConfig& config, QObject* parent)
    : TimerLink(parent),
      host_(config.host),
      port_(config.port),
      server_(QStringLiteral("Vantrel"), QWebSocketServer::NonSecureMode)
{
    connect(&server_, &QWebSocketServer::newConnection, this, &LiveSplitOneLink::accept);
    connect(&retryTimer_, &QTimer::timeout, this, &LiveSplitOneLink::listen);
    replyTimer_.setSingleShot(true);
    connect(&replyTimer_, &QTimer::timeout, this, &LiveSplitOneLink::expireReplies);
    listen();
}

LiveSplitOneLink::~LiveSplitOneLink()
{
    // The server and the client go after this part of the link; nothing they
    // signal on their way out is for it.
    server_.disconnect(this);
    if (client_)
        client_->disconnect(this);
}

bool LiveSplitOneLink::send(TimerKey key)
{
    if (!client_)
        return false;
    if (protocol_ == Protocol::Probing)
        held_.push_back(key);
    else
        transmit(key);
    return true;
}

LinkState LiveSplitOneLink::state() const
{
    if (client_)
        return LinkState::Connected;
    return server_.isListening() ? LinkState::Waiting : LinkState::Refused;
}

QString LiveSplitOneLink::peer() const
{
    if (!client_)
        return listenAddress();
    return peerOf(*client_);
}

QString LiveSplitOneLink::describe() const
{
    const QString where = QStringLiteral("LiveSplit One on %1: ").arg(listenAddress());
    switch (state()) {
    case LinkState::Waiting:
        return where + QStringLiteral("waiting for LiveSplit One to connect");
    case LinkState::Connected:
        return where + QStringLiteral("connected to ") + peer()
            + (protocol_ == Protocol::PlainText
                   ? QStringLiteral(" (older LiveSplit One: commands are not confirmed)")
                   : QString());
    case LinkState::Refused:
        break;
    }
    return where
        + QStringLiteral("refused (%1); %2").arg(refusal_, retryTimer_.waitText());
}

quint16 LiveSplitOneLink::serverPort() const { return server_.isListening() ? server_.serverPort() : 0; }

QString LiveSplitOneLink::listenAddress() const
{
    return hostAndPort(host_, server_.isListening() ? server_.serverPort() : port_);
}

void LiveSplitOneLink::listen()
{
    QHostAddress address;
    if (host_ == QLatin1String("localhost"))
        address = QHostAddress::LocalHost;
    else if (!address.setAddress(host_))
        return refuse(QStringLiteral("%1 is not an IP address").arg(host_));
    if (!server_.listen(address, port_))
        return refuse(server_.errorString());
    retryTimer_.succeeded();
    refusal_.clear();
    emit stateChanged();
}

void LiveSplitOneLink::refuse(const QString& reason)
{
    refusal_ = reason;
    retryTimer_.retryLater();
    emit stateChanged();
}

void LiveSplitOneLink::accept()
{
    while (QWebSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        if (client_) {
            warn(QStringLiteral("refused a second LiveSplit One from %1: %2")
                     .arg(peerOf(*socket), alreadyConnected));
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, alreadyConnected);
            continue;
        }
        // Larger messages close the connection (close code 1009).
        socket->setMaxAllowedIncomingFrameSize(maxMessageBytes);
        socket->setMaxAllowedIncomingMessageSize(maxMessageBytes);
        client_ = socket;
        connect(socket, &QWebSocket::textMessageReceived, this, &LiveSplitOneLink::receive);
        connect(socket, &QWebSocket::disconnected, this, &LiveSplitOneLink::dropClient);
        protocol_ = Protocol::Probing;
        // Current versions answer, older ones take it for an unknown command.
        sendJson("ping", std::nullopt);
        emit stateChanged();
    }
}

void LiveSplitOneLink::dropClient()
{
    if (!client_)
        return;
    QWebSocket* socket = client_;
    client_ = nullptr;
    if (socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
        warn(QStringLiteral("LiveSplit One sent a message over %1 KiB; its connection is closed")
                 .arg(maxMessageBytes / 1024));
    socket->disconnect(this);
    // Inside the socket's own signal: it goes once that has returned.
    socket->deleteLater();
    protocol_ = Protocol::Probing;
    const QString reason = QStringLiteral("LiveSplit One disconnected before it replied");
    failAllPending(reason);
    for (const TimerKey key : std::exchange(held_, {}))
        emit commandFailed(key, reason);
    emit stateChanged();
}

void LiveSplitOneLink::setProtocol(Protocol protocol)
{
    protocol_ = protocol;
    for (const TimerKey key : std::exchange(held_, {}))
        transmit(key);
    emit stateChanged();
}

void LiveSplitOneLink::transmit(TimerKey key)
{
    const Command& command = commandFor(key);
    if (protocol_ == Protocol::Json) {
        sendJson(command.json, key);
    } else {
        client_->sendTextMessage(QString::fromLatin1(command.plain));
        client_->flush();
    }
}

void LiveSplitOneLink::sendJson(const char* command, std::optional<TimerKey> key)
{
    const QJsonObject message{{QStringLiteral("command"), QString::fromLatin1(command)}};
    client_->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    client_->flush();  // out at once: the timer times a split when it reads it
    pending_.push_back({key, QDeadlineTimer(replyMs)});
    armReplyTimer();
}

void LiveSplitOneLink::armReplyTimer()
{
    // Replies come in order, so the oldest command is the first to run out.
    if (pending_.empty())
        replyTimer_.stop();
    else
        replyTimer_.start(std::chrono::milliseconds(std::max<qint64>(0, pending_.front().deadline.remainingTime())));
}

void LiveSplitOneLink::expireReplies()
{
    while (!pending_.empty() && pending_.front().deadline.hasExpired()) {
        const Pending expired = pending_.front();
        pending_.pop_front();
        if (expired.key)
            emit commandFailed(*expired.key, QStringLiteral("no reply from LiveSplit One within 1 s"));
        else
            setProtocol(Protocol::PlainText);  // the ping went unanswered
    }
    armReplyTimer();
}

void LiveSplitOneLink::failAllPending(const QString& reason)
{
    for (const Pending& entry : std::exchange(pending_, {})) {
        if (entry.key)
            emit commandFailed(*entry.key, reason);
    }
    replyTimer_.stop();
}

void LiveSplitOneLink::receive(const QString& text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject()) {
        // Older versions send nothing of their own; ignore whatever it is.
        if (protocol_ == Protocol::Json)
            warn(QStringLiteral("LiveSplit One sent something other than a JSON object, ignored: %1").arg(excerpt(text)));
        return;
    }
    const QJsonObject message = document.object();
    if (message.contains(QLatin1String("success")) || message.contains(QLatin1String("error")))
        takeReply(message);
    else if (const QJsonValue event = message.value(QLatin1String("event")); event.isString())
        takeEvent(event.toString());
    else
        warn(QStringLiteral("LiveSplit One sent a message Vantrel does not know, ignored: %1").arg(excerpt(text)));
}

void LiveSplitOneLink::takeReply(const QJsonObject& reply)
{
    if (pending_.empty()) {
        if (protocol_ != Protocol::Json) {
            // The ping's answer after its time: a current version after all.
            setProtocol(Protocol::Json);
            return;
        }
        warn(QStringLiteral("LiveSplit One sent a reply to nothing we asked, ignored: %1")
                 .arg(excerpt(QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)))));
        return;
    }
    const Pending answered = pending_.front();
    pending_.pop_front();
    armReplyTimer();
    if (!answered.key) {
        setProtocol(Protocol::Json);
        return;
    }
    if (reply.contains(QLatin1String("success"))) {
        emit commandConfirmed(*answered.key);
        return;
    }
    const QJsonValue error = reply.value(QLatin1String("error"));
    QString code = error.isObject() ? error.toObject().value(QLatin1String("code")).toString() : error.toString();
    if (code.isEmpty())
        code = QStringLiteral("an error without a code");
    emit commandFailed(*answered.key, QStringLiteral("LiveSplit One: ") + code);
}

void LiveSplitOneLink::takeEvent(const QString& event)
{
    // LiveSplit One reports every change of its timer, and those our
    // commands cause come before their replies: while one of our commands
    // waits for its reply, a change is its effect, not the runner's doing.
    if (std::any_of(pending_.begin(), pending_.end(), [](const Pending& entry) { return entry.key.has_value(); }))
        return;
    for (const Event& known : events) {
        if (event == QLatin1String(known.name)) {
            emit timerActed(known.action);
            return;
        }
    }
}
