// The link to LiveSplit's server against a fake server in the test (over TCP
// and over WebSocket) and, for the WebSocket framing, against one written with
// Python's websockets package.
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QtCore/qtestsupport_core.h>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

#include "fake_livesplit_server.h"
#include "livesplit_server_link.h"

namespace {

using Transport = TimerLinkConfig::Transport;

// Only a test that has failed waits this long.
constexpr int patience = 20000;

// Runs the Qt event loop while it waits, which is what lets the link and the fake server, both
// living in this thread, make progress. Returns true as soon as the condition holds and false once
// the patience has run out, so the caller has to check the result.
bool eventually(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, patience); }

// What a link reports, in order.
struct Reports {
    // The handlers hold this object's address, so a Reports has to stay where it was built: a copy
    // would receive nothing. Signals emitted before it is built are not recorded.
    explicit Reports(TimerLink& link)
    {
        // Confirmed and failed commands go into the same vector, so that the order between them
        // can be checked too. A confirmation is stored with an empty reason.
        QObject::connect(&link, &TimerLink::commandConfirmed, &link,
                         [this](TimerKey key) { outcomes.push_back({key, QString()}); });
        QObject::connect(&link, &TimerLink::commandFailed, &link,
                         [this](TimerKey key, const QString& reason) { outcomes.push_back({key, reason}); });
        QObject::connect(&link, &TimerLink::timerActed, &link,
                         [this](TimerAction action) { actions.push_back(action); });
        // State and description are read at the moment of the signal. A short state such as
        // Refused may be over by the time a test looks at the link itself, and these lists still
        // show it.
        QObject::connect(&link, &TimerLink::stateChanged, &link, [this, &link] {
            states.push_back(link.state());
            descriptions.append(link.describe());
        });
    }

    struct Outcome {
        TimerKey key;
        QString failure;  // empty when confirmed
    };
    std::vector<Outcome> outcomes;
    std::vector<TimerAction> actions;
    std::vector<LinkState> states;
    QStringList descriptions;
};

// The link opens its connection without a further call: the tests build it and then wait for its
// state to change. Settings not named here keep the defaults of TimerLinkConfig.
std::unique_ptr<LiveSplitServerLink> linkTo(Transport transport, quint16 port,
                                            const QString& host = QStringLiteral("127.0.0.1"))
{
    TimerLinkConfig config;
    config.kind = TimerLinkConfig::Kind::LiveSplitServer;
    config.transport = transport;
    config.host = host;
    config.port = port;
    return std::make_unique<LiveSplitServerLink>(config);
}

// A fake server with the timer as given, and a link to it.
struct LinkedFake {
    // A constructor cannot use ASSERT_TRUE, so the result of listen() is kept and each test checks
    // it first. The default index of -1 goes with the NotRunning phase, where no split is current.
    LinkedFake(Transport transport, FakeOptions options = {}, const char* phase = "NotRunning", int index = -1)
        : fake(transport, std::move(options), phase, index),
          listening(fake.listen()),
          link(linkTo(transport, fake.port())),
          reports(*link)
    {
    }

    // The order of these members matters, as they are initialised in the order declared here: the
    // fake has to listen before its port is read for the link, and the link has to exist before
    // the reports connect to it.
    FakeLiveSplit fake;
    bool listening;
    std::unique_ptr<LiveSplitServerLink> link;
    Reports reports;
};

// Connected, and the first poll has been answered and read: the next one
// starts only after that.
bool following(const LiveSplitServerLink& link, const FakeLiveSplit& fake)
{
    // One getsplitindex only shows that the first poll was asked. The second shows that its answer
    // was read, so the link now knows a phase and an index to compare later ones with. This cannot
    // be used with a server that stays silent.
    return eventually([&] {
        return link.state() == LinkState::Connected && fake.count(QStringLiteral("getsplitindex")) >= 2;
    });
}

// Until a whole poll has been taken and read after this moment (a poll may
// be under way now).
bool polledAgain(const FakeLiveSplit& fake)
{
    // With 5 counted now, the wait ends at 8: the sixth may belong to a poll already under way,
    // the seventh is then a fresh one, and the eighth shows that the seventh was read. A split
    // asks getsplitindex as well, so call this only when no split is still waiting for its
    // outcome.
    const int polls = fake.count(QStringLiteral("getsplitindex"));
    return eventually([&] { return fake.count(QStringLiteral("getsplitindex")) >= polls + 3; });
}


// Becomes part of a test's name, where GoogleTest takes only letters, digits and underscores.
std::string transportName(Transport transport) { return transport == Transport::Tcp ? "Tcp" : "WebSocket"; }

const Transport transports[] = {Transport::Tcp, Transport::WebSocket};

// ---------------------------------------------------------------------------
// Our commands: what goes to the server and what the link makes of it.

struct ExchangeCase {
    // Ends up in the test's name, so it must be unique in the table and free of spaces and
    // punctuation.
    const char* name;
    FakeOptions options;
    const char* phase;  // the timer when the command is sent
    int index;
    TimerKey key;
    QStringList exchange;   // the commands sent for it, in order
    // Compared as a substring, so a row can give just the telling part of the message. A null
    // pointer means that the command must be confirmed.
    const char* failure;    // part of the reason; none when confirmed
    const char* endPhase;
    int endIndex;
};

const FakeOptions crLf{.lineEnd = "\r\n"};
const FakeOptions bareCr{.lineEnd = "\r"};
// With ping turned off in the fake, the link must still get connected and have its split
// confirmed.
const FakeOptions olderServer{.lineEnd = "\r\n", .ping = false};

// A split is judged by the index read before and after it: 0 then 1 confirms it, while 1 and again
// 1 gives the failure "its split index stayed at 1".
const QStringList splitExchange{QStringLiteral("getsplitindex"), QStringLiteral("split"), QStringLiteral("getsplitindex")};
// The phase is read first because the same key either pauses or resumes, and read again afterwards
// to see whether the command took effect.
const QStringList pauseExchange{QStringLiteral("getcurrenttimerphase"), QStringLiteral("pause"),
                                QStringLiteral("getcurrenttimerphase")};
const QStringList resumeExchange{QStringLiteral("getcurrenttimerphase"), QStringLiteral("resume"),
                                 QStringLiteral("getcurrenttimerphase")};
// When the first reading shows a timer that is not running or has ended, the exchange stops there
// and no pause or resume is sent.
const QStringList phaseOnly{QStringLiteral("getcurrenttimerphase")};
// Reset needs no reading beforehand, since it does not depend on the phase. The one afterwards
// confirms it.
const QStringList resetExchange{QStringLiteral("reset"), QStringLiteral("getcurrenttimerphase")};

// The rows count on a run of three splits in the fake's default options: a split at index 2 moves
// it to 3 and the phase to Ended. Changing that default would break the rows that end or start at
// index 3.
const ExchangeCase exchanges[] = {
    {"SplitWhileRunning", {}, "Running", 0, TimerKey::Split, splitExchange, nullptr, "Running", 1},
    {"SplitOnTheLastSplitEndsTheRun", {}, "Running", 2, TimerKey::Split, splitExchange, nullptr, "Ended", 3},
    {"SplitWhenNotRunning", {}, "NotRunning", -1, TimerKey::Split, splitExchange,
     "the timer was not running (its split index stayed at -1)", "NotRunning", -1},
    {"SplitWhilePaused", {}, "Paused", 1, TimerKey::Split, splitExchange, "its split index stayed at 1", "Paused", 1},
    {"SplitWithCrLfReplies", crLf, "Running", 0, TimerKey::Split, splitExchange, nullptr, "Running", 1},
    {"SplitWithBareCrReplies", bareCr, "Running", 1, TimerKey::Split, splitExchange, nullptr, "Running", 2},
    {"SplitOnAnOlderServer", olderServer, "Running", 0, TimerKey::Split, splitExchange, nullptr, "Running", 1},
    {"PauseWhileRunning", {}, "Running", 1, TimerKey::Pause, pauseExchange, nullptr, "Paused", 1},
    {"PauseWhilePausedResumes", {}, "Paused", 1, TimerKey::Pause, resumeExchange, nullptr, "Running", 1},
    {"PauseWithCrLfReplies", crLf, "Running", 0, TimerKey::Pause, pauseExchange, nullptr, "Paused", 0},
    {"PauseWhenNotRunning", {}, "NotRunning", -1, TimerKey::Pause, phaseOnly, "the timer is not running", "NotRunning",
     -1},
    {"PauseWhenEnded", {}, "Ended", 3, TimerKey::Pause, phaseOnly, "the timer is not running", "Ended", 3},
    {"ResetWhileRunning", {}, "Running", 2, TimerKey::Reset, resetExchange, nullptr, "NotRunning", -1},
    {"ResetWhenEnded", {}, "Ended", 3, TimerKey::Reset, resetExchange, nullptr, "NotRunning", -1},
    {"ResetWithBareCrReplies", bareCr, "Paused", 1, TimerKey::Reset, resetExchange, nullptr, "NotRunning", -1},
};

// GoogleTest finds this overload by the argument's type and prints the case's name in a failure
// instead of the raw bytes of the struct.
void PrintTo(const ExchangeCase& c, std::ostream* out) { *out << c.name; }

class LiveSplitServerExchange : public ::testing::TestWithParam<std::tuple<Transport, ExchangeCase>> {};

TEST_P(LiveSplitServerExchange, SendsTheCommandAndReadsTheTimerBack)
{
    const auto& [transport, c] = GetParam();
    LinkedFake setup(transport, c.options, c.phase, c.index);
    ASSERT_TRUE(setup.listening);
    // These names refer to the members of setup and are not copies. All four have to be listed,
    // even where one is not used again.
    auto& [fake, listening, link, reports] = setup;
    ASSERT_TRUE(following(*link, fake));

    // Marks where the command's own traffic may begin. The polls made while connecting lie before
    // it and are left out of the comparison below.
    const qsizetype before = fake.commands.size();
    // True only says that the link took the command. Whether the timer obeyed comes later, through
    // commandConfirmed or commandFailed, once the event loop has run.
    ASSERT_TRUE(link->send(c.key));
    ASSERT_TRUE(eventually([&] { return !reports.outcomes.empty(); }));
    ASSERT_EQ(reports.outcomes.size(), 1u);
    EXPECT_EQ(reports.outcomes[0].key, c.key);
    if (c.failure)
        EXPECT_TRUE(reports.outcomes[0].failure.contains(QString::fromUtf8(c.failure)))
            << reports.outcomes[0].failure.toStdString();
    else
        EXPECT_EQ(reports.outcomes[0].failure, QString());
    EXPECT_EQ(fake.phase, QString::fromLatin1(c.endPhase));
    EXPECT_EQ(fake.index, c.endIndex);

    // The command's exchange in one piece, polls only before or after it, and
    // no other command.
    const QStringList sent = fake.commands.mid(before);
    // Queries are left out because polling sends the same ones at times the test does not control.
    // What remains must match exactly, so a split sent twice is caught here.
    QStringList controls;
    for (const QString& command : sent) {
        if (!isTimerQuery(command))
            controls.append(command);
    }
    QStringList expectedControls;
    for (const QString& command : c.exchange) {
        if (!isTimerQuery(command))
            expectedControls.append(command);
    }
    EXPECT_EQ(controls, expectedControls);
    // Slides a window as long as the exchange over what was sent. With five commands sent and an
    // exchange of three, i runs from 0 to 2. If fewer were sent than the exchange has, the loop
    // does not run and the check fails.
    bool whole = false;
    for (qsizetype i = 0; i + c.exchange.size() <= sent.size(); ++i)
        whole = whole || sent.mid(i, c.exchange.size()) == c.exchange;
    EXPECT_TRUE(whole) << sent.join(QLatin1Char(' ')).toStdString();

    // What our own command did is not the runner's doing.
    ASSERT_TRUE(polledAgain(fake));
    // Checked only after a further poll has been read. A link that took its own split for the
    // runner's would report SplitSkipped from that poll, as it does for a split made by hand.
    EXPECT_TRUE(reports.actions.empty());
    EXPECT_EQ(link->state(), LinkState::Connected);
    // A second connection would mean that the link had dropped the first one somewhere in the
    // exchange.
    EXPECT_EQ(fake.connections, 1);
}

INSTANTIATE_TEST_SUITE_P(Commands, LiveSplitServerExchange,
                         ::testing::Combine(::testing::ValuesIn(transports), ::testing::ValuesIn(exchanges)),
                         [](const auto& info) {
                             // Gives names such as Tcp_SplitWhileRunning, so that one case can be
                             // picked with a filter for one transport.
                             return transportName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// ---------------------------------------------------------------------------
// Commands given one right after the other, as a run gives them when its
// split images match on consecutive frames: the timer takes them in the
// run's order, and each pause reads the phase the command before it left.

struct BurstCase {
    const char* name;
    std::vector<TimerKey> keys;  // sent at once
    QStringList controls;        // what the timer gets, in order
    // Has one entry for each key, at the same position. The test indexes it by key, so a shorter
    // list would be read past its end.
    std::vector<bool> confirmed; // each command's outcome
    const char* endPhase;
    int endIndex;
};

// Each burst starts from Running at index 1. In SplitPauseResumeSplit the first split makes the
// index 2, pause and resume leave it there, and the second split makes it 3.
const BurstCase bursts[] = {
    {"PauseThenResume", {TimerKey::Pause, TimerKey::Pause}, {QStringLiteral("pause"), QStringLiteral("resume")},
     {true, true}, "Running", 1},
    {"SplitPauseResumeSplit", {TimerKey::Split, TimerKey::Pause, TimerKey::Pause, TimerKey::Split},
     {QStringLiteral("split"), QStringLiteral("pause"), QStringLiteral("resume"), QStringLiteral("split")},
     {true, true, true, true}, "Running", 3},
    // A paused timer does not split, as with the keys.
    {"PauseThenSplit", {TimerKey::Pause, TimerKey::Split}, {QStringLiteral("pause"), QStringLiteral("split")},
     {true, false}, "Paused", 1},
    {"PauseThenReset", {TimerKey::Pause, TimerKey::Reset}, {QStringLiteral("pause"), QStringLiteral("reset")},
     {true, true}, "NotRunning", -1},
};

void PrintTo(const BurstCase& c, std::ostream* out) { *out << c.name; }

class LiveSplitServerBurst : public ::testing::TestWithParam<std::tuple<Transport, BurstCase>> {};

TEST_P(LiveSplitServerBurst, IsTakenInTheRunsOrder)
{
    const auto& [transport, c] = GetParam();
    // Ten splits keep the run from ending within a burst: with three, the second split of
    // SplitPauseResumeSplit would reach index 3 and end it.
    LinkedFake setup(transport, {.splits = 10}, "Running", 1);
    ASSERT_TRUE(setup.listening);
    auto& [fake, listening, link, reports] = setup;
    ASSERT_TRUE(following(*link, fake));

    // The event loop does not run between these sends, so the later keys are given before a reply
    // to the first can be read. The link has to accept them all the same and hold to their order.
    for (const TimerKey key : c.keys)
        ASSERT_TRUE(link->send(key));
    ASSERT_TRUE(eventually([&] { return reports.outcomes.size() == c.keys.size(); }));
    // This list covers the whole connection, not just the time since the sends. That works because
    // polling adds only queries, which are not controls.
    EXPECT_EQ(fake.controls(), c.controls);
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
        EXPECT_EQ(reports.outcomes[i].key, c.keys[i]) << i;
        // Only success or failure is compared. The reason is printed to help when a row goes
        // wrong, and the exchange cases above check its wording.
        EXPECT_EQ(reports.outcomes[i].failure.isEmpty(), c.confirmed[i]) << i << ": " << reports.outcomes[i].failure.toStdString();
    }
    EXPECT_EQ(fake.phase, QString::fromLatin1(c.endPhase));
    EXPECT_EQ(fake.index, c.endIndex);
    ASSERT_TRUE(polledAgain(fake));
    EXPECT_TRUE(reports.actions.empty());
}

INSTANTIATE_TEST_SUITE_P(Commands, LiveSplitServerBurst,
                         ::testing::Combine(::testing::ValuesIn(transports), ::testing::ValuesIn(bursts)),
                         [](const auto& info) {
                             return transportName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// ---------------------------------------------------------------------------
// The runner's hand on the timer, seen by polling.

struct RunnerCase {
    const char* name;
    const char* phase;  // the timer when the link connects
    int index;
    // Applied to the fake directly and not through the link, so the link can learn of it only from
    // its next poll.
    QStringList runner;  // what the runner does, between two polls
    std::vector<TimerAction> expected;
};

// The expected actions follow from the change in phase and index. Going from NotRunning at -1 to
// Running at 1 gives Started and one SplitSkipped, and going from 2 to 0 gives SplitUndone twice.
// A split by hand and a skip both move the index from 0 to 1 and are reported alike. A pause
// leaves the index alone and gives no action.
const RunnerCase runnerCases[] = {
    {"NothingDone", "Running", 2, {}, {}},
    {"Start", "NotRunning", -1, {QStringLiteral("starttimer")}, {TimerAction::Started}},
    {"StartAndSplit", "NotRunning", -1, {QStringLiteral("starttimer"), QStringLiteral("split")},
     {TimerAction::Started, TimerAction::SplitSkipped}},
    {"Undo", "Running", 2, {QStringLiteral("unsplit")}, {TimerAction::SplitUndone}},
    {"UndoTwice", "Running", 2, {QStringLiteral("unsplit"), QStringLiteral("unsplit")},
     {TimerAction::SplitUndone, TimerAction::SplitUndone}},
    {"UndoAfterTheRunEnded", "Ended", 3, {QStringLiteral("unsplit")}, {TimerAction::SplitUndone}},
    {"Skip", "Running", 0, {QStringLiteral("skipsplit")}, {TimerAction::SplitSkipped}},
    {"SkipWhilePaused", "Paused", 0, {QStringLiteral("skipsplit")}, {TimerAction::SplitSkipped}},
    {"SplitByHand", "Running", 0, {QStringLiteral("split")}, {TimerAction::SplitSkipped}},
    {"Reset", "Running", 2, {QStringLiteral("reset")}, {TimerAction::Reset}},
    {"ResetAfterTheRunEnded", "Ended", 3, {QStringLiteral("reset")}, {TimerAction::Reset}},
    {"PauseAndResume", "Running", 1, {QStringLiteral("pause")}, {}},
};

void PrintTo(const RunnerCase& c, std::ostream* out) { *out << c.name; }

class LiveSplitServerRunner : public ::testing::TestWithParam<std::tuple<Transport, RunnerCase>> {};

TEST_P(LiveSplitServerRunner, IsFollowed)
{
    const auto& [transport, c] = GetParam();
    LinkedFake setup(transport, {}, c.phase, c.index);
    ASSERT_TRUE(setup.listening);
    auto& [fake, listening, link, reports] = setup;
    ASSERT_TRUE(following(*link, fake));

    // The whole list is applied before the event loop runs again, so the link sees just the
    // combined result and has to work out the steps from it.
    for (const QString& command : c.runner)
        fake.act(command);
    ASSERT_TRUE(polledAgain(fake));
    EXPECT_EQ(reports.actions, c.expected);
    // The runner's actions must not appear as outcomes, since no command was sent through the
    // link.
    EXPECT_TRUE(reports.outcomes.empty());
}

INSTANTIATE_TEST_SUITE_P(Actions, LiveSplitServerRunner,
                         ::testing::Combine(::testing::ValuesIn(transports), ::testing::ValuesIn(runnerCases)),
                         [](const auto& info) {
                             return transportName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// ---------------------------------------------------------------------------
// Connections that fail, break or misbehave.

class LiveSplitServerConnection : public ::testing::TestWithParam<Transport> {
protected:
    // The transport as the link writes it in its descriptions, which differs from the form used in
    // test names.
    QString name() const
    {
        return GetParam() == Transport::Tcp ? QStringLiteral("TCP") : QStringLiteral("WebSocket");
    }
};

TEST_P(LiveSplitServerConnection, DescribesTheConnection)
{
    LinkedFake setup(GetParam());
    ASSERT_TRUE(setup.listening);
    auto& [fake, listening, link, reports] = setup;
    // The event loop has not been run since the link was built, so it cannot have got further than
    // connecting.
    EXPECT_EQ(link->describe(), QStringLiteral("LiveSplit server 127.0.0.1:%1 (%2): connecting").arg(fake.port()).arg(name()));
    ASSERT_TRUE(following(*link, fake));
    EXPECT_EQ(link->describe(), QStringLiteral("LiveSplit server 127.0.0.1:%1 (%2): connected").arg(fake.port()).arg(name()));
    EXPECT_EQ(link->peer(), QStringLiteral("127.0.0.1:%1").arg(fake.port()));
    EXPECT_TRUE(fake.wrongPaths.isEmpty()) << fake.wrongPaths.join(QLatin1Char(' ')).toStdString();
}

TEST_P(LiveSplitServerConnection, AServerThatNeverAnswersFailsTheCommandAndIsLeft)
{
    // A silent server never completes a poll, so following() would time out here. The test waits
    // for the Connected state alone.
    LinkedFake setup(GetParam(), {.silent = true}, "Running", 0);
    ASSERT_TRUE(setup.listening);
    auto& [fake, listening, link, reports] = setup;
    ASSERT_TRUE(eventually([&] { return link->state() == LinkState::Connected; }));

    ASSERT_TRUE(link->send(TimerKey::Split));
    ASSERT_TRUE(eventually([&] { return !reports.outcomes.empty(); }));
    ASSERT_EQ(reports.outcomes.size(), 1u);
    EXPECT_EQ(reports.outcomes[0].failure, QStringLiteral("no reply from LiveSplit within 1 s"));
    // Searched among the recorded descriptions because the link may have reconnected by now, and
    // describe() would then no longer mention the refusal.
    EXPECT_TRUE(reports.descriptions.filter(QStringLiteral("refused (no reply within 1 s); retrying in")).size() > 0)
        << reports.descriptions.join(QLatin1Char('\n')).toStdString();
    // A new connection, whose replies are not mixed up with the old one's.
    ASSERT_TRUE(eventually([&] { return fake.connections >= 2 && link->state() == LinkState::Connected; }));
}

TEST_P(LiveSplitServerConnection, AServerThatClosesMidRunIsReachedAgain)
{
    // The fake closes the connection when it receives the split, so the command is lost before its
    // result can be read back.
    LinkedFake setup(GetParam(), {.closeOn = QStringLiteral("split")}, "Running", 0);
    ASSERT_TRUE(setup.listening);
    auto& [fake, listening, link, reports] = setup;
    ASSERT_TRUE(following(*link, fake));

    ASSERT_TRUE(link->send(TimerKey::Split));
    ASSERT_TRUE(eventually([&] { return !reports.outcomes.empty(); }));
    EXPECT_EQ(reports.outcomes[0].failure, QStringLiteral("the connection to LiveSplit was lost"));
    EXPECT_NE(std::find(reports.states.begin(), reports.states.end(), LinkState::Refused), reports.states.end());

    ASSERT_TRUE(eventually([&] { return fake.connections == 2 && link->state() == LinkState::Connected; }));
    // Lets the new connection complete its polls before the next split, so that there has been
    // time for a wrongly reported action to show up in the last check.
    ASSERT_TRUE(polledAgain(fake));
    ASSERT_TRUE(link->send(TimerKey::Split));
    ASSERT_TRUE(eventually([&] { return reports.outcomes.size() == 2; }));
    EXPECT_EQ(reports.outcomes[1].failure, QString());
    // Starting from 0, an index of 1 means that just one of the two splits counted. Had the link
    // sent the lost one again after reconnecting, the index would be 2.
    EXPECT_EQ(fake.index, 1);
    EXPECT_TRUE(reports.actions.empty());
}

TEST_P(LiveSplitServerConnection, ARefusedConnectionIsRetriedUntilTheServerStarts)
{
    quint16 port = 0;
    {
        // Listening without a port number makes the system choose a free one. The probe closes at
        // the end of this block, which leaves a port that refuses connections until the fake takes
        // it over below.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    const auto link = linkTo(GetParam(), port);
    Reports reports(*link);
    ASSERT_TRUE(eventually([&] { return link->state() == LinkState::Refused; }));
    EXPECT_TRUE(link->describe().startsWith(
        QStringLiteral("LiveSplit server 127.0.0.1:%1 (%2): refused (").arg(port).arg(name())))
        << link->describe().toStdString();
    EXPECT_TRUE(link->describe().contains(QStringLiteral("); retrying in "))) << link->describe().toStdString();
    // Without a connection the command is turned down at once. It is not kept for later either:
    // the check at the end finds no outcome for it after the link has connected.
    EXPECT_FALSE(link->send(TimerKey::Split));

    FakeLiveSplit fake(GetParam());
    ASSERT_TRUE(fake.listen(port));
    ASSERT_TRUE(following(*link, fake));
    EXPECT_TRUE(reports.outcomes.empty());
}

TEST_P(LiveSplitServerConnection, AHostThatDoesNotResolveIsRefused)
{
    // Names under .invalid are reserved and do not resolve, so the test needs no particular
    // network.
    const auto link = linkTo(GetParam(), 16834, QStringLiteral("vantrel-test.invalid"));
    ASSERT_TRUE(eventually([&] { return link->state() == LinkState::Refused; }));
    EXPECT_TRUE(link->describe().startsWith(
        QStringLiteral("LiveSplit server vantrel-test.invalid:16834 (%1): refused (").arg(name())))
        << link->describe().toStdString();
    // The reason inside the brackets must not be empty, whatever wording the system gives it.
    EXPECT_FALSE(link->describe().contains(QStringLiteral("refused ()")));
    EXPECT_FALSE(link->send(TimerKey::Reset));
}

TEST_P(LiveSplitServerConnection, AnOverlongLineDropsTheConnection)
{
    // 70000 characters are more than the 65536 of 64 KiB, and no line end follows, so a link that
    // waited for one would keep on collecting.
    LinkedFake setup(GetParam(), {.extra = QString(70000, QLatin1Char('x')), .extraEndsLine = false});
    ASSERT_TRUE(setup.listening);
    auto& [fake, listening, link, reports] = setup;
    // Between here and GetCapturedStderr there must be no ASSERT, since returning early would
    // leave stderr captured for the tests that follow. The result of the wait is therefore stored
    // and checked afterwards.
    testing::internal::CaptureStderr();
    const bool reconnected
        = eventually([&] { return fake.connections >= 2 && link->state() == LinkState::Connected; });
    const QString errors = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_TRUE(reconnected);
    EXPECT_TRUE(errors.startsWith(QStringLiteral("vantrel: LiveSplit server 127.0.0.1:%1 sent a ").arg(fake.port())))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("over 64 KiB"))) << errors.toStdString();
}

TEST_P(LiveSplitServerConnection, AReplyToNothingAskedIsIgnored)
{
    // The extra line looks like a real reply, but to a question the link has not asked. Taking it
    // for the answer to the next query would shift the replies that follow by one.
    LinkedFake setup(GetParam(), {.extra = QStringLiteral("pong")}, "Running", 0);
    ASSERT_TRUE(setup.listening);
    auto& [fake, listening, link, reports] = setup;
    testing::internal::CaptureStderr();
    const bool polled = following(*link, fake) && polledAgain(fake);
    const QString errors = QString::fromStdString(testing::internal::GetCapturedStderr());
    ASSERT_TRUE(polled);
    // The whole of stderr is compared, so the message must appear exactly once and nothing else
    // may be printed during the polls.
    EXPECT_EQ(errors, QStringLiteral("vantrel: LiveSplit server 127.0.0.1:%1 sent \"pong\", a reply to nothing asked; "
                                     "ignored\n")
                          .arg(fake.port()));

    // Shows that replies still match their questions after the stray line: the index read before
    // and after the split has to be right for it to be confirmed, and on the same connection.
    ASSERT_TRUE(link->send(TimerKey::Split));
    ASSERT_TRUE(eventually([&] { return !reports.outcomes.empty(); }));
    EXPECT_EQ(reports.outcomes[0].failure, QString());
    EXPECT_EQ(fake.connections, 1);
    EXPECT_TRUE(reports.actions.empty());
}

INSTANTIATE_TEST_SUITE_P(Transports, LiveSplitServerConnection, ::testing::ValuesIn(transports),
                         [](const auto& info) { return transportName(info.param); });

// A server that takes the connection and never answers the WebSocket
// handshake: given up rather than left connecting.
TEST(LiveSplitServerWebSocket, AnUnansweredHandshakeIsGivenUp)
{
    // Nothing takes connections from this server or reads from them. The system still completes
    // the TCP connection, so the link gets as far as its handshake and then hears nothing.
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost));
    const auto link = linkTo(Transport::WebSocket, mute.serverPort());
    // The link gives up after 5 s, well within the patience of 20 s.
    ASSERT_TRUE(eventually([&] { return link->state() == LinkState::Refused; }));
    EXPECT_TRUE(link->describe().contains(QStringLiteral("refused (no answer within 5 s)")))
        << link->describe().toStdString();
}

// ---------------------------------------------------------------------------
// The WebSocket framing against a server we did not write.

TEST(LiveSplitServerPython, SplitsOverPythonsWebSockets)
{
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFileInfo::exists(python))
        GTEST_SKIP() << "no /usr/bin/python3";
    QProcess server;
    QStringList lines;
    // Output arrives in arbitrary pieces. canReadLine leaves an unfinished line in the buffer
    // until the rest has come, so lines holds whole lines only.
    QObject::connect(&server, &QProcess::readyReadStandardOutput, &server, [&] {
        while (server.canReadLine())
            lines.append(QString::fromUtf8(server.readLine()).trimmed());
    });
    server.start(python, {QStringLiteral(VANTREL_SOURCE_DIR "/tests/link/livesplit_server_fake.py"),
                          QStringLiteral("Running"), QStringLiteral("0")});
    // Also ends when the process has stopped, so a script that fails to start, for want of a
    // Python package for instance, fails the test at once with its error output and not after the
    // full patience.
    const bool listening = eventually(
        [&] { return !lines.isEmpty() || server.state() == QProcess::NotRunning; });
    ASSERT_TRUE(listening && !lines.isEmpty() && lines[0].startsWith(QStringLiteral("port ")))
        << lines.join(QLatin1Char('\n')).toStdString() << server.readAllStandardError().toStdString();
    // Skips the five characters of "port ", so "port 50123" gives 50123.
    const auto port = static_cast<quint16>(lines[0].mid(5).toUInt());

    const auto link = linkTo(Transport::WebSocket, port);
    Reports reports(*link);
    // The same condition as in following(), read from the script's printed lines because there is
    // no fake object to ask.
    ASSERT_TRUE(eventually([&] {
        return link->state() == LinkState::Connected
            && lines.count(QStringLiteral("command getsplitindex")) >= 2;
    })) << lines.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(link->send(TimerKey::Split));
    ASSERT_TRUE(eventually([&] { return !reports.outcomes.empty(); }));
    EXPECT_EQ(reports.outcomes[0].failure, QString());
    EXPECT_TRUE(lines.contains(QStringLiteral("command split")));
    EXPECT_TRUE(lines.filter(QStringLiteral("binary")).isEmpty()) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("refused path")).isEmpty()) << lines.join(QLatin1Char('\n')).toStdString();

    // The server is stopped and waited for here, as destroying a QProcess that is still running
    // prints a warning.
    server.kill();
    server.waitForFinished();
}

}  // namespace

// The tests need their own main: Qt's event loop, which the waits, sockets and processes depend
// on, requires a QCoreApplication that exists before the first test and outlives the last.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
