#include "control_channel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QStringList>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {

struct ActionName {
    ControlAction action;
    QStringView name;
};

constexpr ActionName actionNames[] = {
    {ControlAction::Start, u"start"}, {ControlAction::Split, u"split"}, {ControlAction::Reset, u"reset"},
    {ControlAction::Undo, u"undo"},   {ControlAction::Skip, u"skip"},   {ControlAction::Pause, u"pause"},
};

// A request is one short word; anything longer than this is not a client of
// ours, and is not read any further.
constexpr qsizetype maxLineBytes = 256;
// Each step of the tool's exchange: connecting, and the answer.
constexpr int clientStepMs = 2000;

}  // namespace

QString controlActionName(ControlAction action)
{
    for (const ActionName& entry : actionNames) {
        if (entry.action == action)
            return entry.name.toString();
    }
    return {};
}

std::optional<ControlAction> controlActionFromName(QStringView name)
{
    for (const ActionName& entry : actionNames) {
        if (entry.name == name)
            return entry.action;
    }
    return std::nullopt;
}

QString controlActionNames()
{
    QStringList names;
    for (const ActionName& entry : actionNames)
        names << entry.name.toString();
    return names.join(u'|');
}

QString controlSocketPath()
{
    const QString overridden = qEnvironmentVariable("VANTREL_CONTROL_SOCKET");
    if (!overridden.isEmpty())
        return overridden;
#ifdef Q_OS_WIN
    // QLocalServer makes this \\.\pipe\vantrel-control-USER; the server's
    // access option lets only this user open it.
    return QStringLiteral("vantrel-control-%1").arg(qEnvironmentVariable("USERNAME"));
#else
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return QDir(runtime).filePath(QStringLiteral("vantrel-control"));
    // A folder every user can write in: the socket itself keeps the others
    // out (ControlServer::listen).
    return QDir(QDir::tempPath()).filePath(QStringLiteral("vantrel-control-%1").arg(::getuid()));
#endif
}

ControlServer::ControlServer(QObject* parent) : QObject(parent)
{
    // Only this user may connect. On Linux QLocalServer binds the socket in a
    // fresh private folder, makes it rwx for the owner only and then moves it
    // to its place, so it is never open to others, whatever the umask.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = server_.nextPendingConnection())
            serve(client);
    });
}

ControlServer::~ControlServer()
{
    server_.close();
}

bool ControlServer::listen(QString* error)
{
    const QString path = controlSocketPath();
    {
        // A local connection is made or refused at once, without waiting;
        // one that is still pending has a live server behind it too.
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.state() != QLocalSocket::UnconnectedState) {
            *error = QStringLiteral("another Vantrel is already listening on %1").arg(path);
            return false;
        }
    }
    // The server moves its socket over whatever is at the path; only a socket
    // left behind may be replaced, never a file or folder of the user's.
    const QFileInfo existing(path);
    if (existing.isFile() || existing.isDir()) {
        *error = QStringLiteral("cannot listen on %1: it is a file, not a socket").arg(path);
        return false;
    }
    QLocalServer::removeServer(path);
    if (!server_.listen(path)) {
        *error = QStringLiteral("cannot listen on %1: %2").arg(path, server_.errorString());
        return false;
    }
    return true;
}

QString ControlServer::path() const
{
    return server_.fullServerName();
}

void ControlServer::serve(QLocalSocket* client)
{
    connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    // Enough for the longest line taken and its newline, and one byte more to
    // tell a longer one; the rest stays unread.
    client->setReadBufferSize(maxLineBytes + 2);
    connect(client, &QLocalSocket::readyRead, this, [this, client] {
        if (!client->canReadLine()) {
            if (client->bytesAvailable() > maxLineBytes) {
                client->abort();
                client->deleteLater();
            }
            return;
        }
        QByteArray line = client->readLine();
        line.chop(1);
        if (line.size() > maxLineBytes) {
            client->abort();
            client->deleteLater();
            return;
        }
        // One request per connection.
        disconnect(client, &QLocalSocket::readyRead, this, nullptr);
        const QByteArray name = line.trimmed();
        const auto action = controlActionFromName(QString::fromUtf8(name));
        if (!action) {
            client->write("error: unknown command \"" + name + "\"\n");
            client->disconnectFromServer();
            return;
        }
        // The action may open a dialog whose event loop sees the client go.
        const QPointer<QLocalSocket> alive(client);
        emit requested(*action);
        if (alive) {
            client->write("ok\n");
            client->disconnectFromServer();
        }
    });
}

bool sendControl(ControlAction action, QString* error)
{
    const QString path = controlSocketPath();
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(clientStepMs)) {
        switch (socket.error()) {
        case QLocalSocket::ServerNotFoundError:
        case QLocalSocket::ConnectionRefusedError:
            *error = QStringLiteral("Vantrel is not running (nothing listens on %1)").arg(path);
            break;
        case QLocalSocket::SocketTimeoutError:
            *error = QStringLiteral("Vantrel did not answer");
            break;
        default:
            *error = QStringLiteral("cannot connect to %1: %2").arg(path, socket.errorString());
            break;
        }
        return false;
    }
    socket.write(controlActionName(action).toUtf8() + '\n');
    const QDeadlineTimer deadline(clientStepMs);
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(deadline.remainingTime())) {
            *error = QStringLiteral("Vantrel did not answer");
            return false;
        }
    }
    const QByteArray reply = socket.readLine(maxLineBytes + 2).trimmed();
    if (reply == "ok")
        return true;
    const QByteArray errorPrefix = "error: ";
    *error = reply.startsWith(errorPrefix) ? QString::fromUtf8(reply.mid(errorPrefix.size()))
                                           : QStringLiteral("Vantrel gave an unexpected answer: %1").arg(QString::fromUtf8(reply));
    return false;
}
