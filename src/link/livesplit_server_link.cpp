#include "livesplit_server_link.h"

#include "link_support.h"

#include <QTcpSocket>
#include <QUrl>
#ifdef VANTREL_LINK_WEBSOCKETS
#include <QWebSocket>
#endif
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

namespace {

using namespace std::chrono_literals;

// The longest line or message taken from the server; its replies are a few
// bytes.
constexpr qsizetype maxMessageBytes = 64 * 1024;
constexpr auto replyTimeout = 1s;
// An attempt neither made nor refused by then is given up: a WebSocket
// handshake that nobody answers would otherwise keep the link connecting.
constexpr auto connectTimeout = 5s;
constexpr auto pollInterval = 250ms;

const QString noReply = QStringLiteral("no reply from LiveSplit within 1 s");
const QString connectionLost = QStringLiteral("the connection to LiveSplit was lost");

}  // namespace

// One attempt to reach the server and the connection it makes: commands out,
// replies in. The link shuts it down before it lets it go (later, as it may be
// inside one of its reports), so that its socket reports nothing more.
class LiveSplitServerChannel : public QObject {
public:
    struct Handlers {
        std::function<void()> opened;
        std::function<void(const QString&)> received;
        std::function<void(const QString&)> closed;     // why; the channel is done
        std::function<void(const QString&)> complaint;  // bad input, for standard error
    };

    LiveSplitServerChannel(Handlers handlers, QObject* parent) : QObject(parent), handlers_(std::move(handlers)) {}

    virtual void send(const QString& command) = 0;
    virtual QString peer() const = 0;
    virtual void shutDown() = 0;

protected:
    Handlers handlers_;
};

namespace {

// One command per line; replies end in \n, \r\n or a bare \r.
class TcpChannel final : public LiveSplitServerChannel {
public:
    TcpChannel(const TimerLinkConfig& config, Handlers handlers, QObject* parent)
        : LiveSplitServerChannel(std::move(handlers), parent)
    {
        connect(&socket_, &QTcpSocket::connected, this, [this] {
            // The server times a split when it reads it: no holding a short
            // write back to join it with the next.
            socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
            handlers_.opened();
        });
        connect(&socket_, &QTcpSocket::readyRead, this, &TcpChannel::read);
        // A close by the server comes as an error first (RemoteHostClosedError).
        connect(&socket_, &QTcpSocket::errorOccurred, this, [this] { handlers_.closed(socket_.errorString()); });
        connect(&socket_, &QTcpSocket::disconnected, this,
                [this] { handlers_.closed(QStringLiteral("The connection was closed")); });
        socket_.connectToHost(config.host, config.port);
    }

    ~TcpChannel() override { shutDown(); }

    // Written out at once, not when the run next processes events: the
    // timer times a split when it reads it.
    void send(const QString& command) override
    {
        socket_.write(command.toUtf8() + '\n');
        socket_.flush();
    }

    QString peer() const override { return hostAndPort(socket_.peerAddress().toString(), socket_.peerPort()); }

    void shutDown() override
    {
        live_ = false;
        disconnect(&socket_, nullptr, this, nullptr);
        socket_.abort();
    }

private:
    void read()
    {
        buffer_ += socket_.readAll();
        while (live_) {
            const auto end
                = std::find_if(buffer_.cbegin(), buffer_.cend(), [](char c) { return c == '\n' || c == '\r'; });
            const qsizetype length = end - buffer_.cbegin();
            if (length > maxMessageBytes) {
                handlers_.complaint(QStringLiteral("sent a line over 64 KiB; dropping the connection"));
                handlers_.closed(QStringLiteral("a line over 64 KiB"));
                return;
            }
            if (end == buffer_.cend())
                return;
            const QByteArray line = buffer_.left(length);
            buffer_.remove(0, length + 1);
            // The empty line between a \r and its \n is no reply.
            if (!line.isEmpty())
                handlers_.received(QString::fromUtf8(line));
        }
    }

    QTcpSocket socket_{this};
    QByteArray buffer_;
    bool live_ = true;
};

#ifdef VANTREL_LINK_WEBSOCKETS
// One command or reply per text message, at ws://HOST:PORT/livesplit.
class WebSocketChannel final : public LiveSplitServerChannel {
public:
    WebSocketChannel(const TimerLinkConfig& config, Handlers handlers, QObject* parent)
        : LiveSplitServerChannel(std::move(handlers), parent)
    {
        // A bigger message closes the connection with "message too big".
        socket_.setMaxAllowedIncomingFrameSize(maxMessageBytes);
        socket_.setMaxAllowedIncomingMessageSize(maxMessageBytes);
        connect(&socket_, &QWebSocket::connected, this, [this] { handlers_.opened(); });
        connect(&socket_, &QWebSocket::textMessageReceived, this,
                [this](const QString& message) { handlers_.received(message); });
        connect(&socket_, &QWebSocket::binaryMessageReceived, this,
                [this] { handlers_.complaint(QStringLiteral("sent a binary message; ignored")); });
        connect(&socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                [this] { handlers_.closed(socket_.errorString()); });
        connect(&socket_, &QWebSocket::disconnected, this, &WebSocketChannel::closed);

        QUrl url;
        url.setScheme(QStringLiteral("ws"));
        url.setHost(config.host);
        url.setPort(config.port);
        url.setPath(QStringLiteral("/livesplit"));
        socket_.open(url);
    }

    ~WebSocketChannel() override { shutDown(); }

    void send(const QString& command) override
    {
        socket_.sendTextMessage(command);
        socket_.flush();
    }

    QString peer() const override { return hostAndPort(socket_.peerAddress().toString(), socket_.peerPort()); }

    void shutDown() override
    {
        disconnect(&socket_, nullptr, this, nullptr);
        socket_.abort();
    }

private:
    void closed()
    {
        if (socket_.closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
            handlers_.complaint(QStringLiteral("sent a message over 64 KiB; dropping the connection"));
        handlers_.closed(socket_.closeReason().isEmpty() ? QStringLiteral("The connection was closed")
                                                          : socket_.closeReason());
    }

    QWebSocket socket_{QString(), QWebSocketProtocol::VersionLatest, this};
};
#endif

}  // namespace

LiveSplitServerLink::LiveSplitServerLink(const TimerLinkConfig& config, QObject* parent)
    : TimerLink(parent), config_(config)
{
    connect(&retryTimer_, &QTimer::timeout, this, &LiveSplitServerLink::open);
    connectTimer_.setSingleShot(true);
    connect(&connectTimer_, &QTimer::timeout, this, [this] {
        drop(QStringLiteral("no answer within %1 s").arg(std::chrono::seconds(connectTimeout).count()),
             connectionLost);
    });
    replyTimer_.setSingleShot(true);
    connect(&replyTimer_, &QTimer::timeout, this, &LiveSplitServerLink::replyOverdue);
    pollTimer_.setInterval(pollInterval);
    connect(&pollTimer_, &QTimer::timeout, this, &LiveSplitServerLink::poll);
    open();
}

LiveSplitServerLink::~LiveSplitServerLink()
{
    // Its socket must not report into a link half gone.
    if (channel_)
        channel_->shutDown();
}

bool LiveSplitServerLink::send(TimerKey key)
{
    if (state_ != LinkState::Connected)
        return false;
    auto command = std::make_shared<Command>(Command{key});
    if (pauseDeciding_)
        held_.push_back(command);
    else
        start(command);
    return true;
}

void LiveSplitServerLink::start(const std::shared_ptr<Command>& command)
{
    switch (command->key) {
    case TimerKey::Split:
        sendSplit(command);
        break;
    case TimerKey::Pause:
        pauseDeciding_ = true;
        sendPause(command);
        break;
    case TimerKey::Reset:
        sendReset(command);
        break;
    }
}

// The pause under way has gone out (or failed): the commands given since
// follow it, up to the next pause.
void LiveSplitServerLink::startHeld()
{
    pauseDeciding_ = false;
    while (!pauseDeciding_ && !held_.empty()) {
        const std::shared_ptr<Command> next = held_.front();
        held_.pop_front();
        start(next);
    }
}

LinkState LiveSplitServerLink::state() const { return state_; }

QString LiveSplitServerLink::peer() const
{
    if (state_ == LinkState::Connected && channel_)
        return channel_->peer();
    return hostAndPort(config_.host, config_.port);
}

QString LiveSplitServerLink::describe() const
{
    const QString transport
        = config_.transport == TimerLinkConfig::Transport::Tcp ? QStringLiteral("TCP") : QStringLiteral("WebSocket");
    QString where;
    switch (state_) {
    case LinkState::Connected:
        where = QStringLiteral("connected");
        break;
    case LinkState::Waiting:
        where = QStringLiteral("connecting");
        break;
    case LinkState::Refused:
        where = QStringLiteral("refused (%1); %2").arg(reason_, retryTimer_.waitText());
        break;
    }
    return QStringLiteral("LiveSplit server %1 (%2): %3").arg(hostAndPort(config_.host, config_.port), transport, where);
}

void LiveSplitServerLink::open()
{
    LiveSplitServerChannel::Handlers handlers{
        [this] { opened(); },
        [this](const QString& reply) { received(reply); },
        [this](const QString& why) { drop(why, connectionLost); },
        [this](const QString& what) { complain(what); },
    };
#ifdef VANTREL_LINK_WEBSOCKETS
    if (config_.transport == TimerLinkConfig::Transport::WebSocket)
        channel_ = new WebSocketChannel(config_, std::move(handlers), this);
    else
#endif
        channel_ = new TcpChannel(config_, std::move(handlers), this);
    connectTimer_.start(connectTimeout);
    setState(LinkState::Waiting);
}

void LiveSplitServerLink::opened()
{
    connectTimer_.stop();
    retryTimer_.succeeded();
    known_.reset();
    setState(LinkState::Connected);
    poll();
    pollTimer_.start();
}

// The connection is closed or given up, and every command still waiting on a
// reply fails: later replies could no longer be told apart.
void LiveSplitServerLink::drop(const QString& why, const QString& commandReason)
{
    connectTimer_.stop();
    replyTimer_.stop();
    pollTimer_.stop();
    if (channel_) {
        channel_->shutDown();
        channel_->deleteLater();
        channel_ = nullptr;
    }
    const std::deque<Query> unanswered = std::exchange(pending_, {});
    const std::deque<std::shared_ptr<Command>> held = std::exchange(held_, {});
    pauseDeciding_ = false;

    retryTimer_.retryLater();
    setState(LinkState::Refused, why);

    for (const Query& query : unanswered) {
        if (query.command)
            finish(*query.command, commandReason);
    }
    for (const std::shared_ptr<Command>& command : held)
        finish(*command, commandReason);
}

void LiveSplitServerLink::setState(LinkState state, const QString& reason)
{
    if (state == state_ && reason == reason_)
        return;
    state_ = state;
    reason_ = reason;
    emit stateChanged();
}

void LiveSplitServerLink::control(const QString& command) { channel_->send(command); }

void LiveSplitServerLink::query(const QString& command, std::shared_ptr<Command> owner,
                                std::function<void(const QString&)> onReply)
{
    pending_.push_back(Query{std::move(onReply), std::move(owner), QDeadlineTimer(replyTimeout)});
    channel_->send(command);
    if (pending_.size() == 1)
        armReplyTimer();
}

void LiveSplitServerLink::received(const QString& reply)
{
    if (pending_.empty()) {
        complain(QStringLiteral("sent \"%1\", a reply to nothing asked; ignored").arg(reply.left(80)));
        return;
    }
    const Query answered = std::move(pending_.front());
    pending_.pop_front();
    armReplyTimer();
    answered.onReply(reply.trimmed());
}

void LiveSplitServerLink::armReplyTimer()
{
    if (pending_.empty())
        replyTimer_.stop();
    else
        replyTimer_.start(std::max<qint64>(0, pending_.front().deadline.remainingTime()));
}

// The reply may still come, but then every later one would be taken for the
// answer to the query before it: start again on a new connection.
void LiveSplitServerLink::replyOverdue()
{
    drop(QStringLiteral("no reply within %1 s").arg(std::chrono::seconds(replyTimeout).count()), noReply);
}

// The split index before and after: the server acknowledges nothing, and
// splits only while the timer runs.
void LiveSplitServerLink::sendSplit(const std::shared_ptr<Command>& command)
{
    query(QStringLiteral("getsplitindex"), command, [this, command](const QString& reply) {
        if (const auto index = readIndex(reply))
            command->indexBefore = *index;
        else
            finish(*command, QStringLiteral("LiveSplit sent \"%1\" for its split index").arg(reply.left(80)));
    });
    control(QStringLiteral("split"));
    query(QStringLiteral("getsplitindex"), command, [this, command](const QString& reply) {
        if (command->finished)
            return;
        const auto after = readIndex(reply);
        if (!after) {
            finish(*command, QStringLiteral("LiveSplit sent \"%1\" for its split index").arg(reply.left(80)));
            return;
        }
        const int before = command->indexBefore;
        if (known_) {
            known_->splitIndex = *after;
            // Only a running timer splits: a start the last poll missed is
            // not the runner's to report once the split has gone through.
            if (*after > before)
                known_->phase = Phase::Running;
        }
        if (*after > before)
            finish(*command);
        else if (before == -1)
            finish(*command, QStringLiteral("LiveSplit did not split: the timer was not running (its split index "
                                            "stayed at -1)"));
        else if (*after == before)
            finish(*command, QStringLiteral("LiveSplit did not split (its split index stayed at %1)").arg(before));
        else
            finish(*command,
                   QStringLiteral("LiveSplit did not split (its split index went from %1 to %2)").arg(before).arg(*after));
    });
}

// The run's pause is a toggle; the server has a command for each way.
void LiveSplitServerLink::sendPause(const std::shared_ptr<Command>& command)
{
    query(QStringLiteral("getcurrenttimerphase"), command, [this, command](const QString& reply) {
        const auto phase = readPhase(reply);
        if (!phase) {
            finish(*command, QStringLiteral("LiveSplit sent \"%1\" for its timer phase").arg(reply.left(80)));
            startHeld();
            return;
        }
        if (known_)
            known_->phase = *phase;
        if (*phase != Phase::Running && *phase != Phase::Paused) {
            finish(*command, QStringLiteral("the timer is not running"));
            startHeld();
            return;
        }
        const bool pausing = *phase == Phase::Running;
        control(pausing ? QStringLiteral("pause") : QStringLiteral("resume"));
        query(QStringLiteral("getcurrenttimerphase"), command, [this, command, pausing](const QString& after) {
            const auto phase = readPhase(after);
            if (phase && known_)
                known_->phase = *phase;
            if (phase == (pausing ? Phase::Paused : Phase::Running))
                finish(*command);
            else
                finish(*command, QStringLiteral("LiveSplit did not %1 (its timer phase is %2)")
                                     .arg(pausing ? QStringLiteral("pause") : QStringLiteral("resume"), after.left(80)));
        });
        startHeld();
    });
}

void LiveSplitServerLink::sendReset(const std::shared_ptr<Command>& command)
{
    control(QStringLiteral("reset"));
    query(QStringLiteral("getcurrenttimerphase"), command, [this, command](const QString& reply) {
        const auto phase = readPhase(reply);
        if (phase == Phase::NotRunning) {
            if (known_)
                known_ = TimerState{Phase::NotRunning, -1};
            finish(*command);
            return;
        }
        if (phase && known_)
            known_->phase = *phase;
        finish(*command, QStringLiteral("LiveSplit did not reset (its timer phase is %1)").arg(reply.left(80)));
    });
}

void LiveSplitServerLink::finish(Command& command, const QString& failure)
{
    if (command.finished)
        return;
    command.finished = true;
    if (failure.isEmpty())
        emit commandConfirmed(command.key);
    else
        emit commandFailed(command.key, failure);
}

std::optional<int> LiveSplitServerLink::readIndex(const QString& reply)
{
    bool ok = false;
    const int index = reply.toInt(&ok);
    if (ok && index >= -1)
        return index;
    complain(QStringLiteral("sent \"%1\" for its split index; ignored").arg(reply.left(80)));
    return std::nullopt;
}

std::optional<LiveSplitServerLink::Phase> LiveSplitServerLink::readPhase(const QString& reply)
{
    static constexpr std::pair<const char*, Phase> phases[] = {
        {"NotRunning", Phase::NotRunning},
        {"Running", Phase::Running},
        {"Ended", Phase::Ended},
        {"Paused", Phase::Paused},
    };
    for (const auto& [name, phase] : phases) {
        if (reply == QLatin1String(name))
            return phase;
    }
    complain(QStringLiteral("sent \"%1\" for its timer phase; ignored").arg(reply.left(80)));
    return std::nullopt;
}

void LiveSplitServerLink::complain(const QString& what) const
{
    const QString line = QStringLiteral("LiveSplit server %1 %2").arg(hostAndPort(config_.host, config_.port), what);
    std::fprintf(stderr, "vantrel: %s\n", line.toLocal8Bit().constData());
}

// Only while nothing of ours is waiting, so that a poll's replies never mix
// with a command's read-back.
void LiveSplitServerLink::poll()
{
    if (state_ != LinkState::Connected || !pending_.empty())
        return;
    auto phase = std::make_shared<std::optional<Phase>>();
    query(QStringLiteral("getcurrenttimerphase"), nullptr,
          [this, phase](const QString& reply) { *phase = readPhase(reply); });
    query(QStringLiteral("getsplitindex"), nullptr, [this, phase](const QString& reply) {
        const auto index = readIndex(reply);
        if (*phase && index)
            follow(TimerState{**phase, *index});
    });
}

// What changed since the last look, and not by our commands (their read-backs
// update what is known), is the runner's doing.
void LiveSplitServerLink::follow(TimerState now)
{
    if (!known_) {
        known_ = now;
        return;
    }
    TimerState before = std::exchange(*known_, now);
    if (before.phase == Phase::NotRunning && now.phase != Phase::NotRunning) {
        emit timerActed(TimerAction::Started);
        before.splitIndex = 0;  // a run starts at its first split
    } else if (before.phase != Phase::NotRunning && now.phase == Phase::NotRunning) {
        emit timerActed(TimerAction::Reset);
        return;
    }
    if (now.phase == Phase::NotRunning)
        return;
    // A split the runner makes on the timer moves the run on by one, as a
    // skip does: the run follows both the same way.
    for (int i = now.splitIndex; i < before.splitIndex; ++i)
        emit timerActed(TimerAction::SplitUndone);
    for (int i = before.splitIndex; i < now.splitIndex; ++i)
        emit timerActed(TimerAction::SplitSkipped);
}
