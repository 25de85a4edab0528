// The run engine with a real link to a LiveSplit server that takes the
// connection and never answers. The run's clock is scripted; the real time
// the link's work takes in the run's thread (each send, and the link's
// sockets and timers at the event points) is added to it, so that a link
// that waited for its server would push a frame out of its slot. Meanwhile
// the link gives its commands up, drops the connection and connects again,
// and the run sends what it can and goes on.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtCore/qtestsupport_core.h>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <thread>
#include <vector>

#include "fake_livesplit_server.h"
#include "livesplit_server_link.h"
#include "run_engine.h"
#include "scripted_run_host.h"

// Values in failure messages as text.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
void PrintTo(TimerLinkConfig::Transport transport, std::ostream* out)
{
    *out << (transport == TimerLinkConfig::Transport::Tcp ? "TCP" : "WebSocket");
}

namespace {

using Transport = TimerLinkConfig::Transport;

// Only a test that has failed waits this long.
constexpr int patience = 20000;
constexpr int BACKGROUND = 250;
constexpr std::array<int, 4> greys = {0, 60, 120, 180};

// The real seconds `work` takes.
double realSeconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The run's timer: the link, each send on the run's clock.
class LinkOutput final : public TimerOutput {
public:
    LinkOutput(TimerLink& link, ScriptedRunHost& host) : link_(link), host_(host) {}

    struct Press {
        int image;
        bool sent;
        friend bool operator==(const Press&, const Press&) = default;
    };
    std::vector<Press> presses;

    bool press(TimerKey key) override
    {
        EXPECT_EQ(key, TimerKey::Split);
        bool sent = false;
        host_.clock += realSeconds([&] { sent = link_.send(key); });
        presses.push_back({host_.engine->splitImageNumber(), sent});
        return sent;
    }

private:
    TimerLink& link_;
    ScriptedRunHost& host_;
};

// Captures out of their frame's slot: within one split image the n-th capture
// lies n frame periods after the first, and the next image's first capture
// follows its split at once (no pause here). The link's real time in between
// stays far below half a period.
std::vector<std::string> lateFrames(const std::vector<ScriptedRunHost::Capture>& captures, double period)
{
    std::vector<std::string> late;
    std::size_t first = 0;
    for (std::size_t i = 1; i < captures.size(); ++i) {
        const std::string which = "capture " + std::to_string(i) + " (image " + std::to_string(captures[i].image) + ")";
        if (captures[i].image != captures[first].image) {
            first = i;
            const double after = captures[i].time - captures[i - 1].time;
            if (!(after < period / 2))
                late.push_back(which + ": " + std::to_string(after) + " s after the split");
            continue;
        }
        const double periods = (captures[i].time - captures[first].time) / period;
        if (std::lround(periods) != static_cast<long>(i - first))
            late.push_back(which + ": at " + std::to_string(periods) + " periods instead of "
                           + std::to_string(i - first));
    }
    return late;
}

class SilentLinkRun : public ::testing::TestWithParam<Transport> {};

TEST_P(SilentLinkRun, KeepsEveryFrameInItsSlotWhileTheLinkGivesUpAndConnectsAgain)
{
    FakeLiveSplit server(GetParam(), {.silent = true, .splits = 10}, "Running", 0);
    ASSERT_TRUE(server.listen());
    TimerLinkConfig config;
    config.kind = TimerLinkConfig::Kind::LiveSplitServer;
    config.transport = GetParam();
    config.host = QStringLiteral("127.0.0.1");
    config.port = server.port();
    LiveSplitServerLink link(config);
    QStringList failures;
    QObject::connect(&link, &TimerLink::commandFailed, &link,
                     [&](TimerKey, const QString& reason) { failures.append(reason); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.state() == LinkState::Connected; }, patience));

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (std::size_t i = 0; i < greys.size(); ++i)
        ASSERT_TRUE(cv::imwrite(QDir(folder.path()).filePath(QStringLiteral("%1.png").arg(i)).toStdString(),
                                cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(greys[i]))));

    ScriptedRunHost host;
    host.folder = folder.path() + QLatin1Char('/');
    // Slots of a second: scheduling on a busy machine stays far inside one,
    // a link that waited for its server's reply (a second) would not.
    host.fps = 1.0;
    host.failsafeSeconds = 1e5;  // about a hundred seconds of real time
    host.options[RunOption::Loop] = false;
    LinkOutput timer(link, host);
    RunEngine run{RunPorts{host, host, host, timer, host}};
    host.engine = &run;

    // Each image shows in the game once the link is where the test wants it
    // at that split: connected and waiting for replies, given up and
    // retrying, connected again.
    std::array<bool, greys.size()> shown = {true, false, false, false};
    host.picture = [&] {
        const int n = run.splitImageNumber();
        return n >= 0 && n < int(shown.size()) && shown[std::size_t(n)] ? greys[std::size_t(n)] : BACKGROUND;
    };
    host.events = [&] {
        host.clock += realSeconds([] { QCoreApplication::processEvents(); });
        // Real time for the link's timers, as a window's run waits about a
        // millisecond between frames; the scripted clock has its own frame.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    host.when([&] { return !failures.isEmpty() && link.state() == LinkState::Refused; }, [&] { shown[1] = true; });
    host.when([&] { return run.splitImageNumber() == 2 && link.state() == LinkState::Connected; },
              [&] { shown[2] = true; });
    host.when([&] { return run.splitImageNumber() == 3 && link.state() == LinkState::Connected; },
              [&] { shown[3] = true; });

    run.runSplitter();

    EXPECT_FALSE(host.failsafeFired) << "the run did not end by itself";
    EXPECT_EQ(host.runsEnded, 1);
    EXPECT_EQ(timer.presses, (std::vector<LinkOutput::Press>{{0, true}, {1, false}, {2, true}, {3, true}}));
    EXPECT_EQ(host.keyFailures, std::vector<TimerKey>{TimerKey::Split});
    const std::vector<std::string> late = lateFrames(host.captures, 1.0 / host.fps);
    EXPECT_TRUE(late.empty()) << late.front();

    // The commands sent went out and were given up, none answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return failures.size() == 3; }, patience)) << failures.join(u'\n').toStdString();
    EXPECT_EQ(failures, QStringList(3, QStringLiteral("no reply from LiveSplit within 1 s")));
    EXPECT_EQ(server.controls(), QStringList(3, QStringLiteral("split")));
    EXPECT_GE(server.connections, 2);
}

INSTANTIATE_TEST_SUITE_P(Transports, SilentLinkRun, ::testing::Values(Transport::Tcp, Transport::WebSocket),
                         [](const auto& info) { return info.param == Transport::Tcp ? "Tcp" : "WebSocket"; });

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
