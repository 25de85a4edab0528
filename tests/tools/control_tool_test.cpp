// vantrel-tool control, run as the separate program against a server in this
// process (the program's own, or a fake that answers wrongly), on a socket in
// a temporary folder.
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <vector>

#include "control_channel.h"
#include "gui_test_main.h"
#include "scoped_environment.h"

// Failures show output as text and actions by name.
static void PrintTo(const QByteArray& bytes, std::ostream* out) { *out << '"' << bytes.toStdString() << '"'; }
static void PrintTo(ControlAction action, std::ostream* out) { *out << controlActionName(action).toStdString(); }

namespace {

// Longer than the tool's own wait for an answer has to be, because the silent peer below lets the
// tool run into that wait.
constexpr int patienceMs = 60000;

struct ToolRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Each test gets its own folder and socket path, and the variable that names the socket is set for
// this process. The tool inherits it when it is started, so both sides meet at the same path.
class ControlTool : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // The tool runs while this process's event loop serves the socket.
    static ToolRun run(const QStringList& args)
    {
        QProcess tool;
        tool.start(QStringLiteral(VANTREL_TOOL), QStringList{QStringLiteral("control")} + args);
        // qWaitFor keeps processing events. A blocking waitForFinished would stop the server that
        // lives in this very process, and the tool would wait for an answer that could not come.
        if (!QTest::qWaitFor([&] { return tool.state() == QProcess::NotRunning; }, patienceMs)) {
            ADD_FAILURE() << "vantrel-tool did not finish";
            tool.kill();
            tool.waitForFinished();
            return {};
        }
        ToolRun result;
        // A crash becomes -1, which cannot be mistaken for one of the statuses 0, 1 and 2 that the
        // tests expect.
        result.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
        result.out = tool.readAllStandardOutput();
        result.err = tool.readAllStandardError();
        return result;
    }

    QByteArray error(const QString& message) const { return "vantrel-tool: " + message.toUtf8() + '\n'; }

    // The order of these three members matters: the path is made from dir, and the variable from
    // the path. On destruction the variable gets its former value back before the folder is
    // removed.
    QTemporaryDir dir;
    const QString socketPath = dir.filePath(QStringLiteral("vantrel-control"));
    const ScopedEnvironment socketVariable{"VANTREL_CONTROL_SOCKET", socketPath.toUtf8()};
};

TEST_F(ControlTool, EachActionReachesTheRunningVantrel)
{
    ControlServer server;
    std::vector<ControlAction> received;
    QObject::connect(&server, &ControlServer::requested, [&](ControlAction action) { received.push_back(action); });
    QString listenError;
    ASSERT_TRUE(server.listen(&listenError)) << listenError.toStdString();

    for (const ControlAction action : {ControlAction::Start, ControlAction::Split, ControlAction::Reset,
                                       ControlAction::Undo, ControlAction::Skip, ControlAction::Pause}) {
        const QString name = controlActionName(action);
        SCOPED_TRACE(name.toStdString());
        // Cleared for each action, so the comparison below also catches a request that arrives
        // twice.
        received.clear();
        const ToolRun result = run({name});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(received, std::vector<ControlAction>{action});
    }
}

TEST_F(ControlTool, FailureToActIsStatusOneWithTheReason)
{
    // What the other side does with the connection; none: nothing listens.
    enum class Peer { None, Silent, Closes, Replies };
    // The reply is sent only by Peer::Replies. The message is what the tool should print after its
    // own name: an "error: " reply is passed on without that prefix, and any other unknown reply
    // is quoted in full.
    const struct {
        const char* name;
        Peer peer;
        QByteArray reply;
        QString message;
    } cases[] = {
        {"nothing listens", Peer::None, {}, QStringLiteral("Vantrel is not running (nothing listens on %1)").arg(socketPath)},
        {"no answer", Peer::Silent, {}, QStringLiteral("Vantrel did not answer")},
        {"closed without an answer", Peer::Closes, {}, QStringLiteral("Vantrel did not answer")},
        {"a Vantrel that does not know the action", Peer::Replies, "error: unknown command \"split\"\n",
         QStringLiteral("unknown command \"split\"")},
        {"an answer that is not ours", Peer::Replies, "maybe\n", QStringLiteral("Vantrel gave an unexpected answer: maybe")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QLocalServer peer;
        std::vector<QLocalSocket*> clients;
        // The lambdas hold references to peer, clients and c, all of which outlive the run, since
        // run() returns only after the tool has ended or been killed.
        QObject::connect(&peer, &QLocalServer::newConnection, [&] {
            QLocalSocket* client = peer.nextPendingConnection();
            clients.push_back(client);
            QObject::connect(client, &QLocalSocket::readyRead, [&c, client] {
                // The command may arrive in pieces; the peer acts only once a whole line is there,
                // so that it does not close or answer halfway through the request.
                if (!client->canReadLine())
                    return;
                if (c.peer == Peer::Closes)
                    client->disconnectFromServer();
                else if (c.peer == Peer::Replies)
                    client->write(c.reply);
            });
        });
        if (c.peer != Peer::None) {
            ASSERT_TRUE(peer.listen(socketPath)) << peer.errorString().toStdString();
        }

        const ToolRun result = run({QStringLiteral("split")});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, error(c.message));
        // One connection per run: the tool must neither give up before connecting nor try again
        // after a bad answer.
        EXPECT_EQ(clients.size(), c.peer == Peer::None ? 0u : 1u);
    }
}

TEST_F(ControlTool, BadArgumentIsStatusTwoWithTheUsage)
{
    ControlServer server;
    int received = 0;
    QObject::connect(&server, &ControlServer::requested, [&] { ++received; });
    QString listenError;
    ASSERT_TRUE(server.listen(&listenError)) << listenError.toStdString();

    // No action, an unknown one, a known one in the wrong case, one too many, and an empty string.
    // A server listens throughout, so a refusal cannot come from a missing connection.
    const QStringList cases[] = {
        {},
        {QStringLiteral("jump")},
        {QStringLiteral("Split")},
        {QStringLiteral("split"), QStringLiteral("reset")},
        {QString()},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(u' ').toStdString());
        const ToolRun result = run(args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, error(QStringLiteral("usage: vantrel-tool control start|split|reset|undo|skip|pause")));
    }
    // The arguments must be refused before anything is sent; even "split reset", which starts with
    // a valid action, may not reach the server.
    EXPECT_EQ(received, 0);
}

TEST(VantrelToolUsage, ListsTheControlCommand)
{
    QProcess tool;
    tool.start(QStringLiteral(VANTREL_TOOL), QStringList{});
    // No server takes part here, so blocking this process's event loop does no harm.
    ASSERT_TRUE(tool.waitForFinished(patienceMs));
    EXPECT_EQ(tool.exitCode(), 2);
    EXPECT_TRUE(tool.readAllStandardError().contains(
        "\n  control start|split|reset|undo|skip|pause  acts in the running Vantrel as the matching hotkey\n"));
}

}  // namespace

int main(int argc, char** argv)
{
    return runGuiTests(argc, argv);
}
