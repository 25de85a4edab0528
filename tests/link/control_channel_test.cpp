// The control channel: its socket, the server in this process's event loop,
// the tool's client (in a thread of its own, since it blocks), and raw
// clients written here for what the tool never sends.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>
#include <gtest/gtest.h>

#include <cstring>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "control_channel.h"
#include "gui_test_main.h"
#include "scoped_environment.h"

// Failures show texts as text and actions by name.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
static void PrintTo(const QByteArray& bytes, std::ostream* out) { *out << '"' << bytes.toStdString() << '"'; }
static void PrintTo(ControlAction action, std::ostream* out) { *out << controlActionName(action).toStdString(); }

namespace {

// Upper bound for one wait, not a delay: QTest::qWaitFor returns as soon as its condition holds,
// so only a failing test takes this long.
constexpr int patienceMs = 30000;

// Feeds the end-to-end suite below. An action left out here compiles but is never sent through a
// real client and server.
const ControlAction allActions[] = {ControlAction::Start, ControlAction::Split, ControlAction::Reset,
                                    ControlAction::Undo,  ControlAction::Skip,  ControlAction::Pause};

struct Sent {
    bool ok = false;
    QString error;
};

// The tool's client in another thread while this one's event loop serves.
Sent sendWhileServing(ControlAction action)
{
    // The worker fills a Sent of its own and hands it back through the future, so the two threads
    // share no variable while the call runs.
    QFuture<Sent> future = QtConcurrent::run([action] {
        Sent sent;
        sent.ok = sendControl(action, &sent.error);
        return sent;
    });
    // qWaitFor runs this thread's event loop, which the server needs to accept and answer.
    // Blocking on the future here instead would leave the client waiting for a server that never
    // gets its turn.
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, patienceMs)) {
        ADD_FAILURE() << "the client did not finish";
        // The test must not go on, and take its fixture down, while the client's thread is still
        // in sendControl.
        future.waitForFinished();
    }
    return future.result();
}

// A socket file that nothing listens on, as a Vantrel that was killed leaves.
void makeStaleSocket(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, so that at least one zero byte of the cleared address stays behind the name
    // as its terminator. A failed ASSERT returns from this helper only; the calling test carries
    // on with the failure recorded.
    ASSERT_LT(static_cast<std::size_t>(name.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Binding creates the socket file and closing the descriptor does not remove it. As listen()
    // is never called, a later connect finds the file but is refused.
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
    ASSERT_EQ(bound, 0) << std::strerror(errno);
}

TEST(ControlActionNames, EachActionHasItsHotkeysName)
{
    const struct {
        ControlAction action;
        const char* name;
    } cases[] = {
        {ControlAction::Start, "start"}, {ControlAction::Split, "split"}, {ControlAction::Reset, "reset"},
        {ControlAction::Undo, "undo"},   {ControlAction::Skip, "skip"},   {ControlAction::Pause, "pause"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(controlActionName(c.action), QString::fromLatin1(c.name));
        EXPECT_EQ(controlActionFromName(QString::fromLatin1(c.name)), c.action);
    }
    // The lookup is exact: no other case, no longer word, no padding. The server does accept "
    // pause " with spaces, so the trimming has to happen before this lookup.
    for (const char* unknown : {"", "Split", "splits", " split", "stop"})
        EXPECT_EQ(controlActionFromName(QString::fromLatin1(unknown)), std::nullopt) << unknown;
    EXPECT_EQ(controlActionNames(), QStringLiteral("start|split|reset|undo|skip|pause"));
}

TEST(ControlSocketPath, OverrideThenRuntimeFolderThenTemporaryFolder)
{
    // The order of preference is override, runtime folder, temporary folder, and an empty value
    // counts as a missing one. Only the temporary folder's name carries the user id, for instance
    // vantrel-control-1000 for user 1000, since users share that folder and would otherwise
    // collide.
    const struct {
        const char* name;
        std::optional<QByteArray> override;
        std::optional<QByteArray> runtime;
        QString path;
    } cases[] = {
        {"override", QByteArray("/somewhere/else.sock"), QByteArray("/run/user/1000"),
         QStringLiteral("/somewhere/else.sock")},
        {"runtime folder", std::nullopt, QByteArray("/run/user/1000"), QStringLiteral("/run/user/1000/vantrel-control")},
        {"empty override", QByteArray(), QByteArray("/run/user/1000"), QStringLiteral("/run/user/1000/vantrel-control")},
        {"temporary folder", std::nullopt, std::nullopt,
         QDir(QDir::tempPath()).filePath(QStringLiteral("vantrel-control-%1").arg(::getuid()))},
        {"empty runtime folder", std::nullopt, QByteArray(),
         QDir(QDir::tempPath()).filePath(QStringLiteral("vantrel-control-%1").arg(::getuid()))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both variables are given in each case, so what the surrounding session has set cannot
        // decide the result.
        const ScopedEnvironment override("VANTREL_CONTROL_SOCKET", c.override);
        const ScopedEnvironment runtime("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(controlSocketPath(), c.path);
    }
}

// A server listening on a socket in a temporary folder, recording what it is
// asked for.
class ControlChannel : public ::testing::Test {
protected:
    // Connects the recorder but does not listen: several tests first put a stale socket, a file or
    // a folder at the path and then call listen() themselves.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QObject::connect(&server, &ControlServer::requested, [this](ControlAction action) { received.push_back(action); });
    }

    void listen()
    {
        QString error;
        ASSERT_TRUE(server.listen(&error)) << error.toStdString();
    }

    QString notRunning() const
    {
        return QStringLiteral("Vantrel is not running (nothing listens on %1)").arg(socketPath);
    }

    // The order of these members matters. Each of the first three is built from the one before it,
    // and destruction runs backwards, so the server ends while its folder and the variable naming
    // its socket still exist.
    QTemporaryDir dir;
    const QString socketPath = dir.filePath(QStringLiteral("vantrel-control"));
    const ScopedEnvironment socketVariable{"VANTREL_CONTROL_SOCKET", socketPath.toUtf8()};
    ControlServer server;
    std::vector<ControlAction> received;
};

class ControlChannelAction : public ControlChannel, public ::testing::WithParamInterface<ControlAction> {};

TEST_P(ControlChannelAction, ServerReceivesTheActionAndTheClientGetsOk)
{
    listen();
    const Sent sent = sendWhileServing(GetParam());
    EXPECT_TRUE(sent.ok) << sent.error.toStdString();
    // Comparing with a one-element list also catches an action delivered twice.
    EXPECT_EQ(received, std::vector<ControlAction>{GetParam()});
}

// The generator turns each parameter into the test's suffix, such as "split", so a failure names
// the action instead of an index.
INSTANTIATE_TEST_SUITE_P(All, ControlChannelAction, ::testing::ValuesIn(allActions),
                         [](const auto& info) { return controlActionName(info.param).toStdString(); });

// What a client sends and all it gets back before the server closes the
// connection.
QByteArray exchange(const QString& path, const QByteArray& request)
{
    QLocalSocket client;
    // Client and server both live in this thread, so each wait here drives both ends. That works
    // because QLocalSocket does not block, unlike the tool's client.
    client.connectToServer(path);
    EXPECT_TRUE(QTest::qWaitFor([&] { return client.state() == QLocalSocket::ConnectedState; }, patienceMs));
    client.write(request);
    QByteArray reply;
    // Connecting after the write loses nothing, because the event loop that delivers readyRead
    // does not run between these lines.
    QObject::connect(&client, &QLocalSocket::readyRead, [&] { reply += client.readAll(); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return client.state() == QLocalSocket::UnconnectedState; }, patienceMs))
        << "the server did not close the connection";
    return reply + client.readAll();
}

TEST_F(ControlChannel, AnswersEachLineAndClosesTheConnection)
{
    // The limit counts the line without its newline: 256 bytes are still answered, with an error
    // that quotes them, while 257 get no reply at all, only a closed connection.
    const QByteArray longestName(256, 'x');
    const QByteArray overlong(257, 'x');
    // An empty reply means the server hung up without answering. In the case with two lines, only
    // "split" is answered and recorded, and "reset" is dropped with the connection. The flood is
    // 1,048,576 bytes without a newline.
    const struct {
        const char* name;
        QByteArray request;
        QByteArray reply;
        std::vector<ControlAction> actions;
    } cases[] = {
        {"known action", "split\n", "ok\n", {ControlAction::Split}},
        {"spaces and carriage return", "  pause \r\n", "ok\n", {ControlAction::Pause}},
        {"unknown command", "jump\n", "error: unknown command \"jump\"\n", {}},
        {"names are lower case", "SPLIT\n", "error: unknown command \"SPLIT\"\n", {}},
        {"empty line", "\n", "error: unknown command \"\"\n", {}},
        {"longest line", longestName + '\n', "error: unknown command \"" + longestName + "\"\n", {}},
        {"one request per connection", "split\nreset\n", "ok\n", {ControlAction::Split}},
        {"line over 256 bytes", overlong + '\n', "", {}},
        {"no newline after 256 bytes", overlong, "", {}},
        {"a flood", QByteArray(1 << 20, 's'), "", {}},
    };
    listen();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The "undo" sent at the end of the previous round was recorded too and would otherwise
        // count towards this case.
        received.clear();
        EXPECT_EQ(exchange(socketPath, c.request), c.reply);
        EXPECT_EQ(received, c.actions);
        // The server goes on serving the next client.
        EXPECT_EQ(exchange(socketPath, "undo\n"), "ok\n");
    }
}

TEST_F(ControlChannel, NothingListeningIsAClearError)
{
    QString error;
    // Calling the blocking client in this thread is fine here, as no server needs the event loop.
    // A missing file and a file nobody listens on fail differently in the system, yet must give
    // the same message.
    EXPECT_FALSE(sendControl(ControlAction::Split, &error));
    EXPECT_EQ(error, notRunning());

    makeStaleSocket(socketPath);
    error.clear();
    EXPECT_FALSE(sendControl(ControlAction::Split, &error));
    EXPECT_EQ(error, notRunning());
}

TEST_F(ControlChannel, TakesOverTheSocketFileOfAVantrelThatEnded)
{
    // Binding to a path that exists fails even when its owner is gone, so listening succeeds only
    // if the server clears the dead socket away.
    makeStaleSocket(socketPath);
    listen();
    const Sent sent = sendWhileServing(ControlAction::Split);
    EXPECT_TRUE(sent.ok) << sent.error.toStdString();
    EXPECT_EQ(received, std::vector<ControlAction>{ControlAction::Split});
}

TEST_F(ControlChannel, SecondServerRefusesWhileTheFirstLives)
{
    listen();
    {
        // The inner scope destroys the refused server before the next request, which shows that
        // its end does not take the first server's socket file with it.
        ControlServer second;
        QString error;
        EXPECT_FALSE(second.listen(&error));
        EXPECT_EQ(error, QStringLiteral("another Vantrel is already listening on %1").arg(socketPath));
    }
    const Sent sent = sendWhileServing(ControlAction::Reset);
    EXPECT_TRUE(sent.ok) << sent.error.toStdString();
    EXPECT_EQ(received, std::vector<ControlAction>{ControlAction::Reset});
}

TEST_F(ControlChannel, EndingServerRemovesItsSocket)
{
    {
        ControlServer first;
        QString error;
        ASSERT_TRUE(first.listen(&error)) << error.toStdString();
        EXPECT_EQ(first.path(), socketPath);
        EXPECT_TRUE(QFileInfo::exists(socketPath));
    }
    EXPECT_FALSE(QFileInfo::exists(socketPath));
    QString error;
    EXPECT_FALSE(sendControl(ControlAction::Split, &error));
    EXPECT_EQ(error, notRunning());
    // The same path can be used again at once.
    listen();
}

TEST_F(ControlChannel, NeverReplacesAFileOrFolder)
{
    {
        QFile file(socketPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the runner's notes");
    }
    QString error;
    EXPECT_FALSE(server.listen(&error));
    EXPECT_EQ(error, QStringLiteral("cannot listen on %1: it is a file, not a socket").arg(socketPath));
    // Reading the text back shows that the file was neither replaced nor emptied.
    QFile file(socketPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "the runner's notes");
    file.close();

    ASSERT_TRUE(QFile::remove(socketPath));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("vantrel-control")));
    EXPECT_FALSE(server.listen(&error));
    EXPECT_TRUE(QFileInfo(socketPath).isDir());
}

// The socket may lie in a folder every user can enter (the temporary folder
// when there is no runtime folder). Linux lets a process connect to a socket
// only with write permission on its file; QLocalServer's user access option
// gives the owner alone any permission, whatever the umask.
class ControlChannelAccess : public ControlChannel {
protected:
    void SetUp() override
    {
        ControlChannel::SetUp();
        // QTemporaryDir makes its folder for the owner alone, which would keep others out whatever
        // the socket's mode. Opening it to 0755 leaves the socket's own permissions as the only
        // barrier.
        ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                          QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                          QFile::ExeOther));
        // With a mask of 0 nothing is stripped from new files, so the mode the tests see is the
        // server's doing. The mask belongs to the whole process and is put back straight after.
        const mode_t oldMask = ::umask(0);
        listen();
        ::umask(oldMask);
    }
};

TEST_F(ControlChannelAccess, SocketIsTheOwnersAlone)
{
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(socketPath).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "mode " << std::oct << (info.st_mode & 0777);
}

TEST_F(ControlChannelAccess, AnotherUserCannotConnect)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run a process as another user";
    // Prepared before the fork, so that the child has only system calls left to make.
    const QByteArray name = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    // The child exits 0 when refused for want of permission, 1 when it got
    // through, 2 when something else went wrong.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order is fixed: dropping groups needs root, which setuid gives away, so it comes
        // last. Leaving with _exit keeps the child from running the parent's exit handlers or
        // flushing its copied output buffers.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0)
            ::_exit(2);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            ::_exit(1);
        ::_exit(errno == EACCES ? 0 : 2);
    }
    int status = 0;
    // Blocking the event loop here cannot hang the child, because connecting to a listening Unix
    // socket completes without the server accepting.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the other user connected; 2: the test could not try";
    EXPECT_TRUE(received.empty());

    // The owner still can.
    const Sent sent = sendWhileServing(ControlAction::Skip);
    // Without this, a server that refused everyone would pass as well.
    EXPECT_TRUE(sent.ok) << sent.error.toStdString();
}

}  // namespace

int main(int argc, char** argv)
{
    return runGuiTests(argc, argv);
}
