// vantrel-tool replay on short recordings written here with OpenCV's video
// writer: where the replayed run splits, how it refuses and fails, the report
// and the suggested thresholds; and the replay host against the scripted host
// on the same pictures.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "replay.h"
#include "run_engine.h"
#include "scripted_run_host.h"

namespace {

constexpr double RATE = 30.0;
constexpr double PERIOD = 1.0 / RATE;
constexpr int BACKGROUND = 245;

// A stretch of the recording: one grey level from `from` seconds on.
struct Shot {
    double from;
    int grey;
};

// The grey on screen at `t`.
int greyAt(const std::vector<Shot>& shots, double t)
{
    int grey = BACKGROUND;
    for (const Shot& shot : shots) {
        if (shot.from <= t + 1e-9)
            grey = shot.grey;
    }
    return grey;
}

bool writeVideo(const QString& path, const char* fourcc, double seconds, const std::vector<Shot>& shots)
{
    cv::VideoWriter writer(path.toStdString(), cv::VideoWriter::fourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]),
                           RATE, cv::Size(160, 120));
    if (!writer.isOpened())
        return false;
    if (QByteArray(fourcc) == "MJPG")
        writer.set(cv::VIDEOWRITER_PROP_QUALITY, 30);  // visibly lossy
    const int frames = static_cast<int>(seconds * RATE + 0.5);
    for (int f = 0; f < frames; ++f)
        writer.write(cv::Mat(120, 160, CV_8UC3, cv::Scalar::all(greyAt(shots, f / RATE))));
    return true;
}

struct ToolResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    std::vector<QJsonObject> events;  // every line but the summary
    QJsonObject summary;
};

ToolResult replay(const QStringList& args)
{
    QProcess tool;
    tool.start(QStringLiteral(VANTREL_TOOL), QStringList{QStringLiteral("replay")} + args);
    ToolResult result;
    if (!tool.waitForStarted(30000) || !tool.waitForFinished(120000)) {
        ADD_FAILURE() << "vantrel-tool replay did not finish";
        tool.kill();
        tool.waitForFinished(10000);
        return result;
    }
    result.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    result.out = tool.readAllStandardOutput();
    result.err = tool.readAllStandardError();
    for (const QByteArray& line : result.out.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        EXPECT_TRUE(doc.isObject()) << line.constData();
        if (doc.object().contains(QStringLiteral("summary")))
            result.summary = doc.object().value(QStringLiteral("summary")).toObject();
        else
            result.events.push_back(doc.object());
    }
    return result;
}

class ReplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("splits")));
    }

    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    QString folder() const { return path(QStringLiteral("splits")); }

    void addImage(const QString& name, int grey)
    {
        ASSERT_TRUE(cv::imwrite(QDir(folder()).filePath(name).toStdString(),
                                cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(grey))));
    }

    // Every kind of split image, one after another.
    void addEveryKind()
    {
        addImage(QStringLiteral("01 plain.png"), 0);
        addImage(QStringLiteral("02 {d}.png"), 35);
        addImage(QStringLiteral("03 #300#.png"), 70);
        addImage(QStringLiteral("04 {p}.png"), 105);
        addImage(QStringLiteral("05 @2@.png"), 140);
        addImage(QStringLiteral("06 {b}.png"), 175);
    }

    // Their moments, each after the pause (0.5 s) of the split before; at 0.5
    // a picture close to image 03 shows while image 01 is current.
    const std::vector<Shot> everyKind{
        {0.5, 60},  {0.6, BACKGROUND}, {1.0, 0},   {1.5, BACKGROUND}, {2.0, 35},  {2.5, BACKGROUND},
        {3.0, 70},  {3.5, BACKGROUND}, {4.0, 105}, {4.5, BACKGROUND}, {5.0, 140}, {5.3, BACKGROUND},
        {6.0, 140}, {6.3, BACKGROUND}, {7.0, 175}, {7.5, BACKGROUND},
    };

    QTemporaryDir dir;
};

struct Expected {
    const char* event;
    const char* image;
    int loop;
    double time;
};

void expectEvents(const ToolResult& result, const std::vector<Expected>& expected)
{
    ASSERT_EQ(result.events.size(), expected.size()) << result.out.constData() << result.err.constData();
    for (size_t i = 0; i < expected.size(); ++i) {
        const QJsonObject& e = result.events[i];
        SCOPED_TRACE(testing::Message() << "event " << i << ": " << QJsonDocument(e).toJson().constData());
        EXPECT_EQ(e.value("event").toString(), QString::fromUtf8(expected[i].event));
        if (expected[i].image)
            EXPECT_EQ(e.value("image").toString(), QString::fromUtf8(expected[i].image));
        else
            EXPECT_TRUE(e.value("image").isNull());
        EXPECT_EQ(e.value("loop").toInt(), expected[i].loop);
        // On the FPS grid: at the moment or within one period after it (and
        // the countdowns' millisecond steps).
        const double t = e.value("t").toDouble();
        EXPECT_GE(t, expected[i].time - 1e-6);
        EXPECT_LE(t, expected[i].time + PERIOD + 0.003);
    }
}

// Plain, dummy, delayed, pause key, repeated and below-flag images, on a
// lossless-enough and a lossy codec.
TEST_F(ReplayTest, SplitsAtTheFrameTimesOfEveryKindOfImage)
{
    addEveryKind();
    const std::vector<Expected> expected{
        {"split", "01 plain.png", 1, 1.0}, {"dummy", "02 {d}.png", 1, 2.0},  {"split", "03 #300#.png", 1, 3.3},
        {"pause key", "04 {p}.png", 1, 4.0}, {"split", "05 @2@.png", 1, 5.0}, {"split", "05 @2@.png", 2, 6.0},
        {"split", "06 {b}.png", 1, 7.5},   {"end", nullptr, 1, 7.5},
    };
    for (const char* codec : {"MJPG", "mp4v"}) {
        SCOPED_TRACE(codec);
        const QString video = path(QStringLiteral("run-%1.%2").arg(codec, codec == QByteArray("MJPG") ? "avi" : "mp4"));
        ASSERT_TRUE(writeVideo(video, codec, 8.5, everyKind));
        const ToolResult result = replay({video, "--folder", folder(), "--pause", "0.5", "--fps", "30"});
        ASSERT_EQ(result.exitCode, 0) << result.err.constData();
        expectEvents(result, expected);
        // The below-flag image splits on the frame that fell under the threshold.
        EXPECT_LT(result.events[6].value("similarity").toDouble(), 0.9);
        EXPECT_EQ(result.summary.value("frames").toInt(), 255);
        EXPECT_EQ(result.summary.value("splits").toInt(), 6);
        EXPECT_EQ(result.summary.value("dummies").toInt(), 1);
    }
}

// The reset image resets the run; with Auto Start On Reset a new run begins,
// whose reset image waits its pause; the recording running out ends it.
TEST_F(ReplayTest, TheResetImageResetsAndAutoStartBeginsAgain)
{
    addImage(QStringLiteral("01.png"), 0);
    addImage(QStringLiteral("02.png"), 35);
    addImage(QStringLiteral("reset (0.95) [1].png"), 210);
    const QString video = path(QStringLiteral("reset.avi"));
    ASSERT_TRUE(writeVideo(video, "MJPG", 4.0,
                           {{1.0, 0}, {1.3, BACKGROUND}, {2.0, 210}, {2.3, BACKGROUND}, {2.5, 0}, {2.8, BACKGROUND}}));

    ToolResult result =
        replay({video, "--folder", folder(), "--pause", "0.5", "--fps", "30", "--auto-start-on-reset"});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    expectEvents(result, {{"split", "01.png", 1, 1.0},
                          {"reset", "reset (0.95) [1].png", 0, 2.0},
                          {"split", "01.png", 1, 2.5},
                          {"end", "02.png", 1, 4.0 - PERIOD}});
    EXPECT_EQ(result.summary.value("runs").toInt(), 2);
    EXPECT_GE(result.events[1].value("similarity").toDouble(), 0.95);

    // Without it the run ends at the reset.
    result = replay({video, "--folder", folder(), "--pause", "0.5", "--fps", "30"});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    expectEvents(result, {{"split", "01.png", 1, 1.0}, {"reset", "reset (0.95) [1].png", 0, 2.0}, {"end", "02.png", 1, 2.0}});
}

// The start checks refuse as a live start does: the same message, status 1.
TEST_F(ReplayTest, RefusesAsALiveStart)
{
    const QString video = path(QStringLiteral("short.avi"));
    ASSERT_TRUE(writeVideo(video, "MJPG", 0.5, {}));
    addImage(QStringLiteral("01 {p}.png"), 0);
    QFile text(QDir(folder()).filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not an image");
    text.close();

    struct Case {
        QStringList args;
        const char* error;
    };
    const std::vector<Case> cases{
        {{}, "splitImageDirectoryError"},
        {{"--folder", path("missing")}, "splitImageDirectoryNotFoundError"},
        {{"--folder", folder()}, "imageTypeError"},
        {{"--folder", folder(), "--custom-thresholds"}, "customThresholdError"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ToolResult result = replay(QStringList{video} + c.args);
        EXPECT_EQ(result.exitCode, 1);
        ASSERT_EQ(result.events.size(), 1u) << result.out.constData();
        EXPECT_EQ(result.events[0].value("error").toString(), QString::fromUtf8(c.error));
        // The text check gives for the same folder.
        QProcess check;
        QStringList checkArgs{QStringLiteral("check"),
                              c.args.size() > 1 ? c.args.at(1) : QStringLiteral("No Folder Selected"),
                              QStringLiteral("--pause-key-set"), QStringLiteral("--reset-key-set")};
        if (c.args.contains(QStringLiteral("--custom-thresholds")))
            checkArgs << QStringLiteral("--custom-thresholds");
        check.start(QStringLiteral(VANTREL_TOOL), checkArgs);
        ASSERT_TRUE(check.waitForFinished(30000));
        const QJsonObject checked = QJsonDocument::fromJson(check.readAllStandardOutput()).object();
        if (c.args.size() > 1)
            EXPECT_EQ(result.events[0].value("message"), checked.value("message"));
        else
            EXPECT_TRUE(result.events[0].value("message").toString().size() > 0);
        EXPECT_TRUE(result.err.contains(result.events[0].value("message").toString().toUtf8()));
    }

    // A settings file without a pause key refuses the pause image, as the
    // window would.
    ASSERT_TRUE(text.remove());
    QProcess write;
    write.start(QStringLiteral(VANTREL_TOOL), {QStringLiteral("settings"), QStringLiteral("write"), path("s.pkl")});
    ASSERT_TRUE(write.waitForStarted(30000));
    QJsonObject values{
        {"split_image_directory", folder() + QLatin1Char('/')}, {"similarity_threshold", 0.9}, {"comparison_index", 0},
        {"pause", 0.5}, {"fps_limit", 30.0}, {"split_key", "f1"}, {"reset_key", ""}, {"skip_split_key", ""},
        {"undo_split_key", ""}, {"pause_key", ""}, {"x", 0}, {"y", 0}, {"width", 160}, {"height", 120},
        {"hwnd_title", ""}, {"custom_pause_times_setting", 0}, {"custom_thresholds_setting", 0},
        {"group_dummy_splits_undo_skip_setting", 0}, {"loop_setting", 0}, {"auto_start_on_reset_setting", 0}};
    write.write(QJsonDocument(QJsonObject{{"values", values}}).toJson(QJsonDocument::Compact));
    write.closeWriteChannel();
    ASSERT_TRUE(write.waitForFinished(30000));
    ASSERT_EQ(write.exitCode(), 0) << write.readAllStandardError().constData();
    const ToolResult result = replay({video, "--settings", path("s.pkl")});
    EXPECT_EQ(result.exitCode, 1);
    ASSERT_EQ(result.events.size(), 1u) << result.out.constData();
    EXPECT_EQ(result.events[0].value("error").toString(), QStringLiteral("pauseHotkeyError"));
}

// Recordings that cannot be replayed: status 2 and a message.
TEST_F(ReplayTest, UnusableRecordingsAreClearErrors)
{
    addImage(QStringLiteral("01.png"), 0);
    const QString good = path(QStringLiteral("good.avi"));
    ASSERT_TRUE(writeVideo(good, "MJPG", 0.5, {}));
    const QString garbage = path(QStringLiteral("garbage.mp4"));
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    const QString empty = path(QStringLiteral("empty.avi"));
    ASSERT_TRUE(writeVideo(empty, "MJPG", 0.0, {}));

    struct Case {
        QStringList args;
        const char* says;
    };
    const std::vector<Case> cases{
        {{path("none.mp4")}, "cannot open video"},
        {{garbage}, "cannot open video"},
        {{empty}, "no frames"},
        {{good, "--region", "100,50,100,100"}, "does not lie within the 160x120 frame"},
        {{good, "--region", "0,0,0,10"}, "invalid value"},
        {{path("splits")}, "--frame-rate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ToolResult result = replay(c.args + QStringList{"--folder", folder()});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.out.isEmpty()) << result.out.constData();
        EXPECT_TRUE(result.err.contains(c.says)) << result.err.constData();
    }
}

// The report: every frame with every image in the CSV, a plot per split image,
// a page; the suggested threshold lies between the true and the false match.
TEST_F(ReplayTest, ReportAndSuggestedThresholds)
{
    addEveryKind();
    addImage(QStringLiteral("reset (0.99).png"), 210);
    const QString video = path(QStringLiteral("run.avi"));
    ASSERT_TRUE(writeVideo(video, "MJPG", 8.5, everyKind));
    const QString report = path(QStringLiteral("report"));
    const ToolResult result =
        replay({video, "--folder", folder(), "--pause", "0.5", "--fps", "30", "--report", report});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();

    QFile csv(QDir(report).filePath(QStringLiteral("similarity.csv")));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = csv.readAll().split('\n');
    ASSERT_GE(rows.size(), 256);
    EXPECT_EQ(rows[0], QByteArray("time,01 plain.png,02 {d}.png,03 #300#.png,04 {p}.png,05 @2@.png,06 {b}.png,"
                                  "reset (0.99).png"));
    EXPECT_EQ(rows.size(), 1 + 255 + 1);  // header, frames, final newline
    const QList<QByteArray> at1s = rows[1 + 30].split(',');  // the frame at 1.0 s shows image 01
    ASSERT_EQ(at1s.size(), 8);
    EXPECT_NEAR(at1s[0].toDouble(), 1.0, 1e-3);
    EXPECT_GT(at1s[1].toDouble(), 0.95);
    EXPECT_LT(at1s[2].toDouble(), 0.9);

    for (int i = 1; i <= 6; ++i) {
        const cv::Mat plot = cv::imread(
            QDir(report).filePath(QStringLiteral("plot-%1.png").arg(i, 2, 10, QLatin1Char('0'))).toStdString());
        EXPECT_EQ(plot.cols, 1000) << i;
        EXPECT_EQ(plot.rows, 420) << i;
    }
    QFile page(QDir(report).filePath(QStringLiteral("index.html")));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QByteArray html = page.readAll();
    EXPECT_TRUE(html.contains("plot-06.png"));
    EXPECT_TRUE(html.contains("pause key"));
    EXPECT_FALSE(html.contains("http"));  // works offline

    // Image 03 (grey 70) resembles the picture at 0.5 s (grey 60), before its
    // moment at 3.0 s.
    const QJsonArray suggestions = result.summary.value("suggestions").toArray();
    ASSERT_EQ(suggestions.size(), 6);
    const QJsonObject third = suggestions[2].toObject();
    EXPECT_EQ(third.value("image").toString(), QStringLiteral("03 #300#.png"));
    const double trueMatch = third.value("best_match").toDouble();
    const double falseMatch = third.value("best_elsewhere").toDouble();
    EXPECT_NEAR(third.value("best_elsewhere_t").toDouble(), 0.5, 0.05);
    EXPECT_GT(trueMatch, falseMatch);
    ASSERT_TRUE(third.value("suggested").isDouble()) << QJsonDocument(third).toJson().constData();
    EXPECT_GT(third.value("suggested").toDouble(), falseMatch);
    EXPECT_LE(third.value("suggested").toDouble(), trueMatch);
    EXPECT_TRUE(third.value("text").toString().contains(QStringLiteral("margin")));
}

// A frame source in memory: the pictures a scripted game shows.
class ShotSource final : public FrameSource {
public:
    ShotSource(std::vector<Shot> shots, double seconds) : shots_(std::move(shots)), frames_(static_cast<int>(seconds * RATE + 0.5)) {}
    bool next(cv::Mat& bgr, double& seconds) override
    {
        if (index_ >= frames_)
            return false;
        seconds = index_ / RATE;
        bgr = cv::Mat(120, 160, CV_8UC3, cv::Scalar::all(greyAt(shots_, seconds)));
        ++index_;
        return true;
    }
    qint64 frameCountHint() const override { return frames_; }

private:
    std::vector<Shot> shots_;
    int frames_;
    int index_ = 0;
};

// The same pictures on the same clock: the engine on its scripted host (the
// picture chosen by the time of each capture) and on the replay host press
// the same keys at the same times.
TEST_F(ReplayTest, ReplayMatchesTheScriptedRunOnTheSamePictures)
{
    addEveryKind();
    addImage(QStringLiteral("reset (0.95) [1].png"), 210);
    std::vector<Shot> shots = everyKind;
    shots.insert(shots.end() - 2, {6.6, 210});  // a reset in the middle
    shots.insert(shots.end() - 2, {6.7, BACKGROUND});
    std::sort(shots.begin(), shots.end(), [](const Shot& a, const Shot& b) { return a.from < b.from; });
    const double length = 9.0;

    ScriptedRunHost scripted;
    RunEngine live(scripted);
    scripted.engine = &live;
    scripted.folder = folder() + QLatin1Char('/');
    scripted.pauseValue = 0.5;
    scripted.fps = 30;
    // The scripted clock's own origin; the recording starts there.
    const double origin = scripted.clock;
    scripted.failsafeSeconds = length;
    scripted.picture = [&] {
        // The latest frame at or before the time, as a recording shows it.
        const double frameTime = std::floor((scripted.clock - origin) * RATE + 1e-9) / RATE;
        return greyAt(shots, frameTime);
    };
    live.runSplitter();

    ReplaySettings settings;
    settings.folderText = folder() + QLatin1Char('/');
    settings.pause = 0.5;
    settings.fps = 30;
    ShotSource source(shots, length);
    ReplayRunHost host(source, settings);
    std::vector<ReplayEvent> events;
    host.onEvent = [&events](const ReplayEvent& e) { events.push_back(e); };
    QString error;
    ASSERT_TRUE(host.prepare(cv::Rect(), std::nullopt, error)) << error.toStdString();
    RunEngine replayed(host);
    host.run(replayed);

    std::vector<std::pair<QString, double>> fromScripted;
    const std::map<QString, QString> keyEvent{{"f1", "split"}, {"f2", "reset"}, {"f3", "pause key"}};
    for (const ScriptedRunHost::SentKey& key : scripted.sent)
        fromScripted.emplace_back(keyEvent.at(key.key), key.time - origin);
    std::vector<std::pair<QString, double>> fromReplay;
    for (const ReplayEvent& e : events) {
        if (e.event != QLatin1String("dummy") && e.event != QLatin1String("end"))
            fromReplay.emplace_back(e.event, e.time);
    }
    ASSERT_EQ(fromReplay.size(), fromScripted.size());
    for (size_t i = 0; i < fromReplay.size(); ++i) {
        EXPECT_EQ(fromReplay[i].first, fromScripted[i].first) << i;
        // The same frame of the grid (the two clocks round differently).
        EXPECT_NEAR(fromReplay[i].second, fromScripted[i].second, PERIOD / 2) << i;
    }
    EXPECT_EQ(fromReplay.size(), 6u) << "five keys before the reset, then the reset";
}

}  // namespace
