/*
 * Plays the server side of a timer link over TCP or WebSocket, driven by Qt's event loop. Each
 * accepted connection is wrapped in a Client holding a write and a close function, so both
 * transports feed take(), which records the command and then either replies or passes it to act().
 * Phase, index and the command list are shared by all connections. FakeLiveSplitThread runs the
 * same object on its own thread and blocks on each call into it, so the plain class needs no
 * locks.
 */
#include "fake_livesplit_server.h"

#include <QTcpSocket>
#include <QWebSocket>
#include <algorithm>
#include <optional>

FakeLiveSplit::FakeLiveSplit(Transport transport, FakeOptions options, const char* startPhase, int startIndex)
    : phase(QString::fromLatin1(startPhase)), index(startIndex), transport_(transport), options_(std::move(options))
{
    QObject::connect(&tcp_, &QTcpServer::newConnection, &clients_, [this] { acceptTcp(); });
    QObject::connect(&webSocket_, &QWebSocketServer::newConnection, &clients_, [this] { acceptWebSocket(); });
}

bool FakeLiveSplit::listen(quint16 port)
{
    // Port 0 lets the system pick a free port, which port() then reports.
    return transport_ == Transport::Tcp ? tcp_.listen(QHostAddress::LocalHost, port)
                                        : webSocket_.listen(QHostAddress::LocalHost, port);
}

quint16 FakeLiveSplit::port() const
{
    return transport_ == Transport::Tcp ? tcp_.serverPort() : webSocket_.serverPort();
}

// A command that doesn't fit the current phase changes nothing, so pause before starttimer is
// ignored.
void FakeLiveSplit::act(const QString& command)
{
    if (command == QLatin1String("starttimer") && phase == QLatin1String("NotRunning")) {
        phase = QStringLiteral("Running");
        index = 0;
    } else if (command == QLatin1String("split") && phase == QLatin1String("Running")) {
        // With three splits the index goes 0, 1, 2, 3, and reaching 3 ends the run.
        if (++index == options_.splits)
            phase = QStringLiteral("Ended");
    } else if (command == QLatin1String("unsplit") && phase != QLatin1String("NotRunning") && index > 0) {
        // Undoing the final split takes the index from 3 back to 2 and the phase from Ended to
        // Running; a paused timer stays paused.
        --index;
        if (phase == QLatin1String("Ended"))
            phase = QStringLiteral("Running");
    } else if (command == QLatin1String("skipsplit")
               && (phase == QLatin1String("Running") || phase == QLatin1String("Paused"))
               && index < options_.splits - 1) {
        // Skipping stops at the last split: with three splits 1 becomes 2, but 2 stays, so only
        // split can end a run.
        ++index;
    } else if (command == QLatin1String("pause") && phase == QLatin1String("Running")) {
        phase = QStringLiteral("Paused");
    } else if (command == QLatin1String("resume") && phase == QLatin1String("Paused")) {
        phase = QStringLiteral("Running");
    } else if (command == QLatin1String("reset")) {
        phase = QStringLiteral("NotRunning");
        index = -1;
    }
}

QStringList FakeLiveSplit::controls() const
{
    QStringList result;
    for (const QString& command : commands) {
        if (!isTimerQuery(command))
            result.append(command);
    }
    return result;
}

void FakeLiveSplit::take(const Client& client, const QString& command)
{
    if (heard)
        heard(command);
    // Recorded before anything can return early, so commands that get no reply, or that close the
    // connection, still show up in the list.
    commands.append(command);
    // The closing command is neither answered nor acted on. Only connection 1 is closed, so a
    // client that reconnects can send the same command and be served.
    if (client.connection == 1 && command == options_.closeOn) {
        client.close();
        return;
    }
    std::optional<QString> reply;
    if (command == QLatin1String("getcurrenttimerphase"))
        reply = phase;
    else if (command == QLatin1String("getsplitindex"))
        reply = QString::number(index);
    else if (command == QLatin1String("ping") && options_.ping)
        reply = QStringLiteral("pong");
    else
        act(command);
    // A silent server has still recorded the command and changed the timer by now; only the reply
    // is held back.
    if (!reply || options_.silent)
        return;
    client.write(*reply, true);
    if (!options_.extra.isEmpty() && client.connection == 1 && count(QStringLiteral("getsplitindex")) == 1
        && command == QLatin1String("getsplitindex"))
        client.write(options_.extra, options_.extraEndsLine);
}

void FakeLiveSplit::acceptTcp()
{
    QTcpSocket* socket = tcp_.nextPendingConnection();
    // The accepted socket starts as a child of the server; this hands it to clients_ instead.
    socket->setParent(&clients_);
    const Client client{
        [this, socket](const QString& text, bool endLine) {
            socket->write(text.toUtf8() + (endLine ? options_.lineEnd : QByteArray()));
        },
        [socket] { socket->disconnectFromHost(); },
        ++connections,
    };
    // Keeps an unfinished line between reads: "spl" followed by "it\n" still gives one split. It
    // is held by pointer because the lambda's own captures are const.
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, client, buffer] {
        *buffer += socket->readAll();
        // LiveSplit takes \n, \r\n or \r after a command.
        while (socket->state() == QAbstractSocket::ConnectedState) {
            // The state is checked before each line because take() may have closed the connection,
            // and commands left in the buffer must then go unread.
            const auto end
                = std::find_if(buffer->cbegin(), buffer->cend(), [](char c) { return c == '\n' || c == '\r'; });
            if (end == buffer->cend())
                return;
            const QByteArray line = buffer->left(end - buffer->cbegin());
            // Removes the line and one end character. For "split\r\n" that is six bytes, and the
            // remaining "\n" reads as an empty line, which is skipped.
            buffer->remove(0, line.size() + 1);
            if (!line.isEmpty())
                take(client, QString::fromUtf8(line));
        }
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void FakeLiveSplit::acceptWebSocket()
{
    QWebSocket* socket = webSocket_.nextPendingConnection();
    socket->setParent(&clients_);
    // A refused request gets no connection number, so the first accepted client is still
    // connection 1.
    if (socket->requestUrl().path() != QLatin1String("/livesplit")) {
        wrongPaths.append(socket->requestUrl().path());
        socket->close();
        return;
    }
    const Client client{
        [socket](const QString& text, bool) { socket->sendTextMessage(text); },
        [socket] { socket->close(); },
        ++connections,
    };
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                     [this, client](const QString& message) { take(client, message); });
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
}

bool isTimerQuery(const QString& command)
{
    return command == QLatin1String("getsplitindex") || command == QLatin1String("getcurrenttimerphase");
}

// ---------------------------------------------------------------------------

FakeLiveSplitThread::FakeLiveSplitThread(Transport transport, FakeOptions options, const char* startPhase,
                                         int startIndex, std::function<void(const QString&)> heard)
{
    // Must come before the first inThread() call: a blocking queued call to an object on the
    // caller's own thread would deadlock.
    context_.moveToThread(&thread_);
    thread_.start();
    // Built on the thread so that the servers and their sockets belong to its event loop. The
    // callback is set before listening so that it misses no command, and port_ stays 0 if
    // listening fails.
    inThread([&] {
        fake_ = std::make_unique<FakeLiveSplit>(transport, std::move(options), startPhase, startIndex);
        fake_->heard = std::move(heard);
        if (fake_->listen())
            port_ = fake_->port();
    });
}

FakeLiveSplitThread::~FakeLiveSplitThread()
{
    // The server and its connections go on the thread they live on.
    inThread([this] { fake_.reset(); });
    // Quitting comes after the reset, which still needs the event loop running.
    thread_.quit();
    thread_.wait();
}

void FakeLiveSplitThread::inThread(const std::function<void()>& work)
{
    // Blocking is what lets callers capture locals by reference. Calling this from the server's
    // thread, for instance inside heard, would deadlock.
    QMetaObject::invokeMethod(&context_, work, Qt::BlockingQueuedConnection);
}

QStringList FakeLiveSplitThread::commands()
{
    QStringList result;
    inThread([&] { result = fake_->commands; });
    return result;
}

QStringList FakeLiveSplitThread::controls()
{
    QStringList result;
    inThread([&] { result = fake_->controls(); });
    return result;
}

QString FakeLiveSplitThread::phase()
{
    QString result;
    inThread([&] { result = fake_->phase; });
    return result;
}

void FakeLiveSplitThread::act(const QString& command)
{
    inThread([&] { fake_->act(command); });
}
