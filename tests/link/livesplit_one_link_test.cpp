// The link to LiveSplit One against a LiveSplit One written here (a WebSocket
// client that keeps the timer's phase and answers as LiveSplit One does, or,
// as older versions, never answers), and once against Python's websockets.
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "livesplit_one_link.h"

namespace {

// The one test that needs this interpreter skips itself when the file does not exist.
const QString PYTHON = QStringLiteral("/usr/bin/python3");
// Only an upper bound: a wait ends as soon as its condition holds, so a large value costs time
// just when a test fails. It has to stay well above the link's own times, such as the 1 s it gives
// a reply.
constexpr int patienceMs = 10000;

// Runs the event loop while it polls. The link and the fake live in this same thread, so a plain
// sleep would stop both of them and the condition could not come true. Gives false once the time
// is up.
bool eventually(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, patienceMs); }

// Port 0 lets the system pick a free port, which the tests read back with serverPort(); the tests
// about a port in use pass a fixed one.
TimerLinkConfig listenOn(const QString& host, quint16 port = 0)
{
    TimerLinkConfig config;
    config.kind = TimerLinkConfig::Kind::LiveSplitOne;
    config.transport = TimerLinkConfig::Transport::WebSocket;
    config.host = host;
    config.port = port;
    return config;
}

QString keyName(TimerKey key)
{
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when TimerKey grows. Without a matching case the name is empty.
    switch (key) {
    case TimerKey::Split: return QStringLiteral("split");
    case TimerKey::Reset: return QStringLiteral("reset");
    case TimerKey::Pause: return QStringLiteral("pause");
    }
    return {};
}

QString actionName(TimerAction action)
{
    switch (action) {
    case TimerAction::Started: return QStringLiteral("Started");
    case TimerAction::Reset: return QStringLiteral("Reset");
    case TimerAction::SplitUndone: return QStringLiteral("SplitUndone");
    case TimerAction::SplitSkipped: return QStringLiteral("SplitSkipped");
    }
    return {};
}

// What the test program writes to standard error meanwhile.
class StderrCapture {
public:
    StderrCapture() { testing::internal::CaptureStderr(); }
    // Ends the capture even when a failed ASSERT leaves the test early. GoogleTest allows one
    // capture of standard error at a time, so one left open would break the next.
    ~StderrCapture() { take(); }
    std::string take()
    {
        // The captured text can be fetched once per capture. The flag lets take() be called again,
        // as the destructor does, and gives the same text.
        if (!taken_)
            text_ = testing::internal::GetCapturedStderr();
        taken_ = true;
        return text_;
    }

private:
    bool taken_ = false;
    std::string text_;
};

// LiveSplit One connected to the link. In JSON it keeps its timer's phase,
// reports each change of the timer as an event and then replies, as LiveSplit
// One does for a command; in plain text it takes commands and never answers.
class FakeLiveSplitOne {
public:
    enum class Speaks { Json, PlainText };
    enum class Phase { NotRunning, Running, Paused };

    explicit FakeLiveSplitOne(quint16 port, Speaks speaks = Speaks::Json, Phase phase = Phase::Running)
        : speaks(speaks), phase(phase)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [this](const QString& text) {
            // Recorded before any answer and whatever the fake speaks, so the link's ping counts
            // as the first entry in the tests that compare this list.
            received.append(text);
            // With this-> the lambda reads the member at the time a message arrives, not the
            // constructor's parameter of the same name. A test can therefore change what the fake
            // speaks while it is connected.
            if (this->speaks == Speaks::Json)
                answer(QJsonDocument::fromJson(text.toUtf8()).object().value(QLatin1String("command")).toString());
        });
        QObject::connect(&socket, &QWebSocket::disconnected, &socket, [this] { disconnected = true; });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    }

    bool connected() const { return socket.state() == QAbstractSocket::ConnectedState; }
    // The client's own end of the connection, which is what the link sees as its peer.
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(socket.localPort()); }

    void send(const QString& text) { socket.sendTextMessage(text); }
    // The runner acts on the timer.
    void runner(const char* event) { send(QStringLiteral(R"({"event":"%1"})").arg(QLatin1String(event))); }

    void releaseReplies()
    {
        // Empties the list before sending, so each held reply goes out once, in the order it was
        // held.
        for (const QString& reply : std::exchange(heldReplies, {}))
            send(reply);
    }

    QWebSocket socket;
    Speaks speaks;
    // Followed only through the link's commands. runner() just sends an event and leaves the phase
    // as it is, so a test can report a start or a reset and still have later splits accepted.
    Phase phase;
    // Carries out commands at once but keeps their replies (not the ping's)
    // until releaseReplies().
    bool holdReplies = false;
    QStringList heldReplies;
    QStringList received;
    bool disconnected = false;

private:
    void answer(const QString& command)
    {
        const QString success = QStringLiteral(R"({"success":null})");
        const QString noRun = QStringLiteral(R"({"error":{"code":"NoRunInProgress"}})");
        // Sent directly and not through reply(), so holdReplies does not keep the link from
        // learning that the timer speaks JSON.
        if (command == QLatin1String("ping"))
            return send(success);
        if (command == QLatin1String("split")) {
            // A refused command gives an error and no event, since the timer did not change.
            if (phase == Phase::NotRunning)
                return reply(noRun);
            // The event goes out before the reply, so it reaches the link while the command is
            // still open. That is what lets the tests check that the link does not take it for the
            // runner's doing.
            runner("Splitted");
        } else if (command == QLatin1String("reset")) {
            if (phase == Phase::NotRunning)
                return reply(noRun);
            runner("Reset");
            phase = Phase::NotRunning;
        } else if (command == QLatin1String("togglePauseOrStart")) {
            // The event is chosen from the old phase, so it must come before the change below. A
            // stopped timer reports Started and runs, a running one reports Paused and pauses, a
            // paused one reports Resumed and runs again.
            runner(phase == Phase::NotRunning ? "Started" : phase == Phase::Running ? "Paused" : "Resumed");
            phase = phase == Phase::Running ? Phase::Paused : Phase::Running;
        } else {
            return reply(QStringLiteral(R"({"error":{"code":"UnknownCommand"}})"));
        }
        reply(success);
    }

    void reply(const QString& text)
    {
        if (holdReplies)
            heldReplies.append(text);
        else
            send(text);
    }
};

// A link listening on 127.0.0.1 on a free port; everything it reports, in order.
class LiveSplitOneLinkTest : public ::testing::Test {
protected:
    // The link already exists here, because default member initializers run before the
    // constructor's body.
    LiveSplitOneLinkTest() { follow(*link); }

    // Writes the three signals into one log, so that a test can check their order as well as their
    // content. The connections belong to the link passed in: a test that replaces the link has to
    // call this again or its log stays empty.
    void follow(TimerLink& which)
    {
        QObject::connect(&which, &TimerLink::commandConfirmed, &which,
                         [this](TimerKey key) { log.append(QStringLiteral("confirmed ") + keyName(key)); });
        QObject::connect(&which, &TimerLink::commandFailed, &which, [this](TimerKey key, const QString& reason) {
            log.append(QStringLiteral("failed %1: %2").arg(keyName(key), reason));
        });
        QObject::connect(&which, &TimerLink::timerActed, &which,
                         [this](TimerAction action) { log.append(QStringLiteral("runner ") + actionName(action)); });
    }

    // The start of describe() for the fixture's usual host. The port is read at each call, so it
    // fits a replaced link too, as long as that one listens on 127.0.0.1.
    QString where() const { return QStringLiteral("LiveSplit One on 127.0.0.1:%1: ").arg(link->serverPort()); }

    std::unique_ptr<FakeLiveSplitOne> connectFake(FakeLiveSplitOne::Speaks speaks = FakeLiveSplitOne::Speaks::Json,
                                                  FakeLiveSplitOne::Phase phase = FakeLiveSplitOne::Phase::Running)
    {
        auto fake = std::make_unique<FakeLiveSplitOne>(link->serverPort(), speaks, phase);
        // Waits for both ends, as either may see the connection first. It is an EXPECT because an
        // ASSERT returns without a value, which a function returning the fake cannot do.
        EXPECT_TRUE(eventually([&] { return fake->connected() && link->state() == LinkState::Connected; }));
        return fake;
    }

    // Sends whatever is given, then has the runner start the timer: once that
    // arrives, everything before it has been dealt with.
    void settle(FakeLiveSplitOne& fake)
    {
        const qsizetype before = log.size();
        fake.runner("Started");
        // Asks for a longer log as well as the right last entry, so a start already logged before
        // this call does not pass for the marker. A failure here returns from settle() only; the
        // calling test goes on.
        ASSERT_TRUE(eventually([&] { return log.size() > before && log.last() == QLatin1String("runner Started"); }))
            << log.join(QLatin1Char('|')).toStdString();
        // Takes the marker out, so that callers compare the log with what their own input caused.
        log.removeLast();
    }

    // A split LiveSplit One confirms: the link is usable (and knows the
    // protocol afterwards).
    void expectConfirmedSplit()
    {
        // Drops whatever was logged before. The fake has to be running and must not hold its
        // replies, or the split would fail.
        log.clear();
        ASSERT_TRUE(link->send(TimerKey::Split));
        EXPECT_TRUE(eventually([&] { return !log.isEmpty(); }));
        // Compares the whole log. The fake sends Splitted ahead of its reply, so a link that took
        // this event for the runner's would have logged it first and fail here.
        EXPECT_EQ(log, QStringList{QStringLiteral("confirmed split")});
        log.clear();
    }

    std::unique_ptr<LiveSplitOneLink> link = std::make_unique<LiveSplitOneLink>(listenOn(QStringLiteral("127.0.0.1")));
    QStringList log;
};

TEST_F(LiveSplitOneLinkTest, WaitsThenNamesTheConnectedLiveSplitOne)
{
    // No event loop has run yet, so these checks show that the link listens as soon as it is
    // constructed.
    ASSERT_NE(link->serverPort(), 0);
    EXPECT_EQ(link->state(), LinkState::Waiting);
    EXPECT_EQ(link->describe(), where() + QStringLiteral("waiting for LiveSplit One to connect"));
    EXPECT_EQ(link->peer(), QStringLiteral("127.0.0.1:%1").arg(link->serverPort()));
    // With nobody connected the command is turned down at once, and no signal is awaited for it.
    EXPECT_FALSE(link->send(TimerKey::Split));

    const auto fake = connectFake();
    EXPECT_EQ(link->peer(), fake->address());
    EXPECT_EQ(link->describe(), where() + QStringLiteral("connected to ") + fake->address());
    expectConfirmedSplit();
    EXPECT_EQ(fake->received.first(), QStringLiteral(R"({"command":"ping"})"));
}

class LiveSplitOneAddress : public LiveSplitOneLinkTest, public ::testing::WithParamInterface<const char*> {};

// LiveSplit One on this PC reaches a link on all addresses or on "localhost".
TEST_P(LiveSplitOneAddress, TakesLiveSplitOneOnIt)
{
    const QString host = QString::fromUtf8(GetParam());
    // The new link is built before the old one is destroyed. Both ask for port 0, so they do not
    // compete for a port.
    link = std::make_unique<LiveSplitOneLink>(listenOn(host));
    follow(*link);
    ASSERT_EQ(link->state(), LinkState::Waiting) << link->describe().toStdString();
    EXPECT_EQ(link->describe(), QStringLiteral("LiveSplit One on %1:%2: waiting for LiveSplit One to connect")
                                    .arg(host)
                                    .arg(link->serverPort()));
    const auto fake = connectFake();
    EXPECT_EQ(link->peer(), fake->address());
    expectConfirmedSplit();
}

INSTANTIATE_TEST_SUITE_P(Hosts, LiveSplitOneAddress, ::testing::Values("0.0.0.0", "localhost"),
                         [](const auto& info) { return info.index == 0 ? "AllAddresses" : "Localhost"; });

// One command and what must come of it. The name becomes part of the test's name, so it has to be
// unique and made of letters and digits.
struct Exchange {
    const char* name;
    FakeLiveSplitOne::Phase phase;
    TimerKey key;
    const char* sent;
    const char* outcome;
};

class LiveSplitOneExchange : public LiveSplitOneLinkTest, public ::testing::WithParamInterface<Exchange> {};

// The command goes out in JSON; LiveSplit One's events for it are not the
// runner's, only the runner's own action after it is.
TEST_P(LiveSplitOneExchange, SendsTheCommandAndReportsTheReply)
{
    const Exchange& c = GetParam();
    const auto fake = connectFake(FakeLiveSplitOne::Speaks::Json, c.phase);
    // True means that the link took the command, not that the timer carried it out; that comes
    // later as a confirmation or a failure.
    ASSERT_TRUE(link->send(c.key));
    ASSERT_TRUE(eventually([&] { return !log.isEmpty(); }));
    // Sent after the outcome is logged, when no command is open any more, so the link has to
    // report this event as the runner's.
    fake->runner("SplitUndone");
    ASSERT_TRUE(eventually([&] { return log.size() >= 2; }));
    EXPECT_EQ(log, (QStringList{QString::fromUtf8(c.outcome), QStringLiteral("runner SplitUndone")}));
    // Exactly two messages: the ping and one command, so nothing was sent twice.
    EXPECT_EQ(fake->received, (QStringList{QStringLiteral(R"({"command":"ping"})"), QString::fromUtf8(c.sent)}));
}

using Phase = FakeLiveSplitOne::Phase;

// A pause on a stopped timer shows the rule best: the fake sends Started and then its success, yet
// the log must hold "confirmed pause" and no "runner Started". The failures carry the code from
// the fake's error reply.
INSTANTIATE_TEST_SUITE_P(
    Commands, LiveSplitOneExchange,
    ::testing::Values(
        Exchange{"SplitWhileRunning", Phase::Running, TimerKey::Split, R"({"command":"split"})", "confirmed split"},
        Exchange{"PauseWhileRunning", Phase::Running, TimerKey::Pause, R"({"command":"togglePauseOrStart"})",
                 "confirmed pause"},
        Exchange{"PauseWhilePaused", Phase::Paused, TimerKey::Pause, R"({"command":"togglePauseOrStart"})",
                 "confirmed pause"},
        Exchange{"PauseStartsAStoppedTimer", Phase::NotRunning, TimerKey::Pause,
                 R"({"command":"togglePauseOrStart"})", "confirmed pause"},
        Exchange{"ResetWhileRunning", Phase::Running, TimerKey::Reset, R"({"command":"reset"})", "confirmed reset"},
        Exchange{"SplitWithoutARun", Phase::NotRunning, TimerKey::Split, R"({"command":"split"})",
                 "failed split: LiveSplit One: NoRunInProgress"},
        Exchange{"ResetWithoutARun", Phase::NotRunning, TimerKey::Reset, R"({"command":"reset"})",
                 "failed reset: LiveSplit One: NoRunInProgress"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveSplitOneLinkTest, FailsACommandWithoutAReplyAndIgnoresTheLateReply)
{
    const auto fake = connectFake();
    // The fake still carries out the split and sends its Splitted event; only the reply stays
    // behind. The log below must show the failure alone, without that event.
    fake->holdReplies = true;
    ASSERT_TRUE(link->send(TimerKey::Split));
    ASSERT_TRUE(eventually([&] { return !log.isEmpty(); }));
    EXPECT_EQ(log, QStringList{QStringLiteral("failed split: no reply from LiveSplit One within 1 s")});
    log.clear();

    // Opened after the failure, so the text compared below comes from the late reply alone.
    StderrCapture errors;
    fake->releaseReplies();
    settle(*fake);
    EXPECT_EQ(errors.take(), "vantrel: LiveSplit One sent a reply to nothing we asked, ignored: {\"success\":null}\n");
    EXPECT_TRUE(log.isEmpty()) << log.join(QLatin1Char('|')).toStdString();

    // The late reply must not be counted for the next command, which has to get its own
    // confirmation.
    fake->holdReplies = false;
    expectConfirmedSplit();
}

struct PlainCommand {
    const char* name;
    TimerKey key;
    const char* sent;
};

class OlderLiveSplitOne : public LiveSplitOneLinkTest, public ::testing::WithParamInterface<PlainCommand> {};

// Given before the link knows what the timer speaks, the command waits for
// the ping's time to run out and goes out in plain text, unconfirmed.
TEST_P(OlderLiveSplitOne, GetsPlainTextCommandsThatAreNotConfirmed)
{
    const PlainCommand& c = GetParam();
    const auto fake = connectFake(FakeLiveSplitOne::Speaks::PlainText);
    ASSERT_TRUE(link->send(c.key));
    // The ping and then the command. The second arrives only after the link has given up waiting
    // for the ping's answer.
    ASSERT_TRUE(eventually([&] { return fake->received.size() == 2; }));
    EXPECT_EQ(fake->received, (QStringList{QStringLiteral(R"({"command":"ping"})"), QString::fromUtf8(c.sent)}));
    EXPECT_EQ(link->describe(), where() + QStringLiteral("connected to ") + fake->address()
                                    + QStringLiteral(" (older LiveSplit One: commands are not confirmed)"));
    // By the time the command has arrived, the link has reported neither a confirmation nor a
    // failure for it.
    EXPECT_TRUE(log.isEmpty()) << log.join(QLatin1Char('|')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Commands, OlderLiveSplitOne,
                         ::testing::Values(PlainCommand{"Split", TimerKey::Split, "split"},
                                           PlainCommand{"Pause", TimerKey::Pause, "togglepause"},
                                           PlainCommand{"Reset", TimerKey::Reset, "reset"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveSplitOneLinkTest, SwitchesToJsonWhenTheAnswerToItsPingComesLate)
{
    const auto fake = connectFake(FakeLiveSplitOne::Speaks::PlainText);
    // The link has to take the timer for an older one first, or the answer sent below would not be
    // late.
    ASSERT_TRUE(eventually([&] { return link->describe().contains(QLatin1String("older LiveSplit One")); }));
    fake->speaks = FakeLiveSplitOne::Speaks::Json;
    StderrCapture errors;
    // Stands for the overdue answer to the ping, which the fake did not give while it spoke plain
    // text.
    fake->send(QStringLiteral(R"({"success":null})"));
    ASSERT_TRUE(eventually([&] { return !link->describe().contains(QLatin1String("older")); }));
    expectConfirmedSplit();
    EXPECT_EQ(fake->received.last(), QStringLiteral(R"({"command":"split"})"));
    // Unlike a late reply to a command, a late answer to the ping is expected and leaves no line
    // on standard error.
    EXPECT_EQ(errors.take(), "");
}

struct RunnerEvent {
    const char* name;
    const char* event;
    const char* reported;  // none for an event the run does not follow
};

class LiveSplitOneRunnerEvent : public LiveSplitOneLinkTest, public ::testing::WithParamInterface<RunnerEvent> {};

TEST_P(LiveSplitOneRunnerEvent, IsReportedWhenTheRunFollowsIt)
{
    const RunnerEvent& c = GetParam();
    const auto fake = connectFake();
    fake->runner(c.event);
    // An event the run does not follow leaves nothing to wait for; the marker shows that the link
    // has passed it.
    settle(*fake);
    EXPECT_EQ(log, c.reported ? QStringList{QString::fromUtf8(c.reported)} : QStringList{});
}

// A split made in LiveSplit One itself gives the same entry as a skip there, "runner
// SplitSkipped". The null cases must leave the log empty.
INSTANTIATE_TEST_SUITE_P(
    Events, LiveSplitOneRunnerEvent,
    ::testing::Values(RunnerEvent{"Started", "Started", "runner Started"},
                      RunnerEvent{"Reset", "Reset", "runner Reset"},
                      RunnerEvent{"SplitUndone", "SplitUndone", "runner SplitUndone"},
                      RunnerEvent{"SplitSkipped", "SplitSkipped", "runner SplitSkipped"},
                      RunnerEvent{"SplittedMovesTheRunOnAsASkip", "Splitted", "runner SplitSkipped"},
                      RunnerEvent{"Paused", "Paused", nullptr},
                      RunnerEvent{"Resumed", "Resumed", nullptr},
                      RunnerEvent{"Unknown", "ComparisonChanged", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveSplitOneLinkTest, RefusesASecondLiveSplitOneAndKeepsTheFirst)
{
    const auto first = connectFake();
    StderrCapture errors;
    QWebSocket second;
    bool secondClosed = false;
    quint16 secondPort = 0;
    // Noted while the socket is connected, because a closed socket no longer has a local port and
    // the expected message names it.
    QObject::connect(&second, &QWebSocket::connected, &second, [&] { secondPort = second.localPort(); });
    QObject::connect(&second, &QWebSocket::disconnected, &second, [&] { secondClosed = true; });
    second.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(link->serverPort())));
    // The link lets the handshake finish and then closes, which is how the second client gets a
    // close code and a reason.
    ASSERT_TRUE(eventually([&] { return secondClosed; }));
    EXPECT_EQ(second.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_EQ(second.closeReason(), QStringLiteral("Vantrel already has a LiveSplit One connected"));
    EXPECT_EQ(errors.take(), QStringLiteral("vantrel: refused a second LiveSplit One from 127.0.0.1:%1: "
                                            "Vantrel already has a LiveSplit One connected\n")
                                 .arg(secondPort)
                                 .toStdString());

    EXPECT_EQ(link->peer(), first->address());
    expectConfirmedSplit();
}

class LiveSplitOneLeaving : public LiveSplitOneLinkTest,
                            public ::testing::WithParamInterface<FakeLiveSplitOne::Speaks> {};

// A command sent and not answered yet, or given while the link still waits
// for the answer to its ping, fails when LiveSplit One leaves.
TEST_P(LiveSplitOneLeaving, FailsTheOpenCommandAndWaitsAgain)
{
    auto fake = connectFake(GetParam());
    // Matters for the JSON case, where the ping is still answered but the split's reply is kept
    // back, so the command stays open.
    fake->holdReplies = true;
    int changes = 0;
    QObject::connect(link.get(), &TimerLink::stateChanged, link.get(), [&] { ++changes; });
    ASSERT_TRUE(link->send(TimerKey::Split));
    // In JSON the fake has received the ping and the split, 2 messages. In plain text it has the
    // ping alone, 1 message, because the link holds the split until the ping is settled.
    const qsizetype sent = GetParam() == FakeLiveSplitOne::Speaks::Json ? 2 : 1;
    ASSERT_TRUE(eventually([&] { return fake->received.size() == sent; }));
    // Has to come soon after the command: once the link's 1 s for a reply had passed, the log
    // would show that failure instead.
    fake->socket.close();
    ASSERT_TRUE(eventually([&] { return link->state() == LinkState::Waiting; }));
    EXPECT_GT(changes, 0);
    EXPECT_EQ(log, QStringList{QStringLiteral("failed split: LiveSplit One disconnected before it replied")});
    EXPECT_EQ(link->describe(), where() + QStringLiteral("waiting for LiveSplit One to connect"));
    EXPECT_FALSE(link->send(TimerKey::Split));

    // The new fake connects before the old object is destroyed, so the link must already be
    // waiting, as checked above, or it would refuse this one as a second.
    fake = connectFake();
    EXPECT_EQ(link->peer(), fake->address());
    expectConfirmedSplit();
}

INSTANTIATE_TEST_SUITE_P(Replies, LiveSplitOneLeaving,
                         ::testing::Values(FakeLiveSplitOne::Speaks::Json, FakeLiveSplitOne::Speaks::PlainText),
                         [](const auto& info) { return info.index == 0 ? "CommandSent" : "CommandHeldForThePing"; });

struct Refusal {
    const char* name;
    const char* host;
    const char* reason;
};

// Does not use the fixture above, because its link would listen successfully; each case builds a
// link that cannot.
class LiveSplitOneRefusal : public ::testing::TestWithParam<Refusal> {};

// The link tells why it cannot listen and keeps trying, with a growing wait.
TEST_P(LiveSplitOneRefusal, SaysWhyAndRetries)
{
    const Refusal& c = GetParam();
    // Keeps its port for the whole test, which makes the "PortInUse" case fail at every retry. The
    // other two cases take just the port number from it and fail because of their host.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    LiveSplitOneLink link(listenOn(QString::fromUtf8(c.host), taken.serverPort()));
    const QString where = QStringLiteral("LiveSplit One on %1:%2: ").arg(QString::fromUtf8(c.host)).arg(taken.serverPort());
    EXPECT_EQ(link.state(), LinkState::Refused);
    EXPECT_EQ(link.serverPort(), 0);
    EXPECT_EQ(link.describe(), where + QStringLiteral("refused (%1); retrying in 0.25 s").arg(QString::fromUtf8(c.reason)));
    EXPECT_FALSE(link.send(TimerKey::Split));
    // The first wait is 0.25 s. After it the link tries again, fails again and doubles the wait to
    // 0.5 s.
    ASSERT_TRUE(eventually([&] { return link.describe().endsWith(QLatin1String("retrying in 0.5 s")); }))
        << link.describe().toStdString();
}

// The address in the second case is from a block reserved for documentation, so this machine is
// not expected to have it. The third is a host name, which the link turns down, although it
// accepts "localhost".
INSTANTIATE_TEST_SUITE_P(
    Addresses, LiveSplitOneRefusal,
    ::testing::Values(Refusal{"PortInUse", "127.0.0.1", "The bound address is already in use"},
                      Refusal{"AddressOfAnotherMachine", "192.0.2.1", "The address is not available"},
                      Refusal{"NotAnAddress", "stream-pc", "stream-pc is not an IP address"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveSplitOneLinkTest, ListensOnceThePortIsFree)
{
    auto taken = std::make_unique<QTcpServer>();
    ASSERT_TRUE(taken->listen(QHostAddress::LocalHost));
    link = std::make_unique<LiveSplitOneLink>(listenOn(QStringLiteral("127.0.0.1"), taken->serverPort()));
    follow(*link);
    ASSERT_EQ(link->state(), LinkState::Refused);
    // Read before the server is destroyed, to check below that the link got this very port and not
    // another free one.
    const quint16 port = taken->serverPort();
    // Frees the port. Nothing tells the link, which finds out at one of its retries.
    taken.reset();
    ASSERT_TRUE(eventually([&] { return link->state() == LinkState::Waiting; }));
    EXPECT_EQ(link->serverPort(), port);
    const auto fake = connectFake();
    expectConfirmedSplit();
}

struct BadInput {
    const char* name;
    const char* text;
    const char* error;  // the line on standard error
};

class LiveSplitOneBadInput : public LiveSplitOneLinkTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(LiveSplitOneBadInput, IsReportedAndIgnored)
{
    const BadInput& c = GetParam();
    const auto fake = connectFake();
    // Makes sure the ping has been answered. While it was still open, the reply in the
    // "ReplyToNothing" case could be taken for its answer.
    expectConfirmedSplit();
    StderrCapture errors;
    fake->send(QString::fromUtf8(c.text));
    settle(*fake);
    EXPECT_EQ(errors.take(), c.error);
    EXPECT_TRUE(log.isEmpty()) << log.join(QLatin1Char('|')).toStdString();
    expectConfirmedSplit();
}

// In the first case the message contains a line break, which the report shows as a space, so that
// each report stays on one line.
INSTANTIATE_TEST_SUITE_P(
    Messages, LiveSplitOneBadInput,
    ::testing::Values(
        BadInput{"NotJson", "{\"event\":\n\"Started",
                 "vantrel: LiveSplit One sent something other than a JSON object, ignored: {\"event\": \"Started\n"},
        BadInput{"NotAnObject", "[\"Started\"]",
                 "vantrel: LiveSplit One sent something other than a JSON object, ignored: [\"Started\"]\n"},
        BadInput{"UnknownMessage", "{\"hello\":1}",
                 "vantrel: LiveSplit One sent a message Vantrel does not know, ignored: {\"hello\":1}\n"},
        BadInput{"ReplyToNothing", "{\"error\":{\"code\":\"NoRunInProgress\"}}",
                 "vantrel: LiveSplit One sent a reply to nothing we asked, ignored: "
                 "{\"error\":{\"code\":\"NoRunInProgress\"}}\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveSplitOneLinkTest, IgnoresBinaryMessages)
{
    const auto fake = connectFake();
    StderrCapture errors;
    // The same bytes sent as text would be a start by the runner. As a binary message they are
    // dropped without even a line on standard error.
    fake->socket.sendBinaryMessage(QByteArrayLiteral("{\"event\":\"Started\"}"));
    settle(*fake);
    EXPECT_EQ(errors.take(), "");
    EXPECT_TRUE(log.isEmpty()) << log.join(QLatin1Char('|')).toStdString();
    expectConfirmedSplit();
}

class LiveSplitOneVisitor : public LiveSplitOneLinkTest, public ::testing::WithParamInterface<const char*> {};

// Something other than LiveSplit One at the address, such as a browser
// opening it as a page, is turned away without disturbing the link.
TEST_P(LiveSplitOneVisitor, IsTurnedAway)
{
    QTcpSocket visitor;
    visitor.connectToHost(QHostAddress::LocalHost, link->serverPort());
    // The socket may still be connecting; Qt keeps the bytes and sends them once it is connected.
    visitor.write(GetParam());
    ASSERT_TRUE(eventually([&] { return visitor.state() == QAbstractSocket::UnconnectedState; }));
    // The visitor must not have taken the place of LiveSplit One, or the fake below would be
    // refused as a second.
    EXPECT_EQ(link->state(), LinkState::Waiting);
    const auto fake = connectFake();
    expectConfirmedSplit();
}

// The second request does ask for a WebSocket, but for version 7 of the protocol, where the
// finished standard uses 13.
INSTANTIATE_TEST_SUITE_P(
    Requests, LiveSplitOneVisitor,
    ::testing::Values("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Version: 7\r\n\r\n"),
    [](const auto& info) { return info.index == 0 ? "Page" : "WebSocketOfAnotherVersion"; });

class LiveSplitOneHugeMessage : public LiveSplitOneLinkTest, public ::testing::WithParamInterface<int> {};

// Over 64 KiB, in one frame or in several, closes that connection; the next
// LiveSplit One is welcome.
TEST_P(LiveSplitOneHugeMessage, ClosesTheConnection)
{
    auto fake = connectFake();
    expectConfirmedSplit();
    StderrCapture errors;
    fake->socket.setOutgoingFrameSize(GetParam());
    // 65 * 1024 is 66560 characters of one byte each, 1024 bytes over the limit of 65536. With
    // frames of 512 KiB it goes out in one piece. With frames of 16 KiB it takes five, each within
    // the limit, so the link has to count the message as a whole.
    fake->send(QString(65 * 1024, QLatin1Char('x')));
    ASSERT_TRUE(eventually([&] { return fake->disconnected && link->state() == LinkState::Waiting; }));
    EXPECT_EQ(fake->socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    EXPECT_EQ(errors.take(), "vantrel: LiveSplit One sent a message over 64 KiB; its connection is closed\n");

    fake = connectFake();
    expectConfirmedSplit();
}

INSTANTIATE_TEST_SUITE_P(Frames, LiveSplitOneHugeMessage, ::testing::Values(512 * 1024, 16 * 1024),
                         [](const auto& info) { return info.param > 64 * 1024 ? "OneFrame" : "SmallFrames"; });

// The framing of a WebSocket implementation we did not write.
TEST_F(LiveSplitOneLinkTest, WorksWithPythonWebsockets)
{
    // Skipped, not failed, on a machine without this interpreter.
    if (!QFile::exists(PYTHON))
        GTEST_SKIP() << "no " << PYTHON.toStdString();
    QProcess python;
    // VANTREL_SOURCE_DIR has to be defined by the build as a string literal, since it is joined to
    // the path by writing the two side by side.
    python.start(PYTHON, {QStringLiteral(VANTREL_SOURCE_DIR "/tests/link/livesplit_one_fake.py"),
                          QString::number(link->serverPort())});
    ASSERT_TRUE(eventually([&] { return link->state() == LinkState::Connected; }))
        << python.readAllStandardError().toStdString();
    ASSERT_TRUE(link->send(TimerKey::Split));
    ASSERT_TRUE(eventually([&] { return log.size() >= 2; })) << log.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(log, (QStringList{QStringLiteral("confirmed split"), QStringLiteral("runner SplitUndone")}));
    // The script ends by itself. Its exit code and output are complete only then, so they are
    // checked afterwards.
    ASSERT_TRUE(eventually([&] { return python.state() == QProcess::NotRunning; }));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    EXPECT_EQ(python.readAllStandardOutput(), QByteArrayLiteral("ping\nsplit\n"));
    EXPECT_TRUE(eventually([&] { return link->state() == LinkState::Waiting; }));
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt's sockets and event loop need an application object, which GoogleTest's ready-made main
    // would not create. It keeps a reference to argc, so both must live as long as it does.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
