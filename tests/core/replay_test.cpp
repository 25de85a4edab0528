// The replay's frame sources and its clock: real video files (made with
// ffmpeg where it is installed, and with OpenCV's writer), real folders of
// stills, and recordings in memory with gaps no video file can hold.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "file_io.h"
#include "huge_images.h"
#include "replay.h"
#include "run_engine.h"
#include "special_files.h"

namespace {

const cv::Scalar RED(0, 0, 255);
const cv::Scalar GREEN(0, 255, 0);
const cv::Scalar BLUE(255, 0, 0);
const cv::Scalar MAGENTA(255, 0, 255);
const cv::Scalar GREY(128, 128, 128);

cv::Mat solid(cv::Size size, const cv::Scalar& bgr)
{
    return cv::Mat(size, CV_8UC3, bgr);
}

QByteArray pngBytes(const cv::Mat& image)
{
    std::vector<uchar> encoded;
    EXPECT_TRUE(cv::imencode(".png", image, encoded));
    return QByteArray(reinterpret_cast<const char*>(encoded.data()), static_cast<qsizetype>(encoded.size()));
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// A recording in memory: stretches of one picture, each frame `period`
// after the one before, from `start` on.
struct Stretch {
    double start;
    int frames;
    cv::Mat picture;
    double period = 1.0 / 30.0;
};

class StretchSource final : public FrameSource {
public:
    explicit StretchSource(std::vector<Stretch> stretches) : stretches_(std::move(stretches)) {}

    bool next(cv::Mat& bgr, double& seconds) override
    {
        while (stretch_ < stretches_.size() && frame_ >= stretches_[stretch_].frames) {
            ++stretch_;
            frame_ = 0;
        }
        if (stretch_ >= stretches_.size())
            return false;
        const Stretch& s = stretches_[stretch_];
        seconds = s.start + frame_ * s.period;
        bgr = s.picture.clone();
        ++frame_;
        return true;
    }
    qint64 frameCountHint() const override { return 0; }

private:
    std::vector<Stretch> stretches_;
    size_t stretch_ = 0;
    int frame_ = 0;
};

struct Outcome {
    bool prepared = false;
    QString error;
    std::vector<ReplayEvent> events;
    QStringList warnings;
    qint64 frames = 0;
    qint64 captures = 0;
    std::vector<cv::Size> frameSizes;  // as onFrame saw them, each size once
};

class ReplayFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("splits")));
        settings.folderText = folder() + QLatin1Char('/');
        settings.pause = 0.5;
        settings.fps = 60;
    }

    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    QString folder() const { return path(QStringLiteral("splits")); }

    void addSplitImage(const QString& name, const cv::Mat& picture)
    {
        ASSERT_TRUE(cv::imwrite(QDir(folder()).filePath(name).toStdString(), picture));
    }

    Outcome replay(FrameSource& source, const cv::Rect& region = cv::Rect())
    {
        Outcome outcome;
        source.onWarning = [&outcome](const QString& message) { outcome.warnings.append(message); };
        ReplayRunHost host(source, settings);
        host.onEvent = [&outcome](const ReplayEvent& e) { outcome.events.push_back(e); };
        host.onFrame = [&outcome](double, const cv::Mat& bgra) {
            if (std::find(outcome.frameSizes.begin(), outcome.frameSizes.end(), bgra.size())
                == outcome.frameSizes.end())
                outcome.frameSizes.push_back(bgra.size());
        };
        outcome.prepared = host.prepare(region, std::nullopt, outcome.error);
        if (!outcome.prepared)
            return outcome;
        RunEngine engine(host.ports());
        host.run(engine);
        host.drain();
        outcome.frames = host.framesDecoded();
        outcome.captures = host.captures();
        return outcome;
    }

    // At the moment or on the next line of the frame grid after it.
    void expectEvents(const Outcome& outcome, const std::vector<std::tuple<const char*, const char*, double>>& expected)
    {
        ASSERT_TRUE(outcome.prepared) << outcome.error.toStdString();
        ASSERT_EQ(outcome.events.size(), expected.size()) << eventsText(outcome);
        const double period = 1.0 / settings.fps;
        for (size_t i = 0; i < expected.size(); ++i) {
            const auto& [event, image, time] = expected[i];
            const ReplayEvent& e = outcome.events[i];
            SCOPED_TRACE(testing::Message() << "event " << i << "\n" << eventsText(outcome));
            EXPECT_EQ(e.event, QString::fromUtf8(event));
            if (image) {
                EXPECT_EQ(e.image.value_or(QString()), QString::fromUtf8(image));
            }
            EXPECT_GE(e.time, time - 1e-6);
            EXPECT_LE(e.time, time + period + 1e-6);
        }
    }

    static std::string eventsText(const Outcome& outcome)
    {
        std::string text;
        for (const ReplayEvent& e : outcome.events) {
            char line[64];
            std::snprintf(line, sizeof line, "%.17g ", e.time);
            text += line + e.event.toStdString() + " " + e.image.value_or(QString()).toStdString() + "\n";
        }
        return text;
    }

    QTemporaryDir dir;
    ReplaySettings settings;
};

bool haveFfmpeg()
{
    return !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
}

// ffmpeg with a lavfi colour source: `seconds` of `colour` at 30 fps.
bool ffmpegColour(const QString& output, const QString& colour, const QString& size, double seconds,
                  const QStringList& outputOptions)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{"-v", "error", "-y", "-f", "lavfi", "-i",
                             QStringLiteral("color=%1:s=%2:r=30:d=%3").arg(colour, size).arg(seconds)}
                     + outputOptions + QStringList{output});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        ADD_FAILURE() << "ffmpeg: " << ffmpeg.readAllStandardError().constData();
        return false;
    }
    return true;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ---------------------------------------------------------------------------
// The clock over gaps

// Gaps of 1e5 s, 1e9 s and 1e300 s between three pictures: each split falls
// on its picture's first frame, and the run compares a few times a frame, not
// once per frame period of the gap.
TEST_F(ReplayFixture, ReplayClockCrossesAGapInOneStep)
{
    const cv::Size size(64, 48);
    addSplitImage(QStringLiteral("1.png"), solid(size, RED));
    addSplitImage(QStringLiteral("2.png"), solid(size, BLUE));
    addSplitImage(QStringLiteral("3.png"), solid(size, GREEN));
    for (const double gap : {1e5, 1e9, 1e300}) {
        SCOPED_TRACE(gap);
        StretchSource source(
            {{0.0, 30, solid(size, RED)}, {gap, 30, solid(size, BLUE)}, {2 * gap, 30, solid(size, GREEN)}});
        const Outcome outcome = replay(source);
        expectEvents(outcome, {{"split", "1.png", 0.0}, {"split", "2.png", gap}, {"split", "3.png", 2 * gap},
                               {"end", nullptr, 2 * gap}});
        EXPECT_LT(outcome.captures, 5 * 90);
    }
}

// Comparisons skipped over a gap never pass the moment the reset image begins
// to be checked: the reset image on screen through a gap resets the run at
// its pause, as it does without the gap.
TEST_F(ReplayFixture, ReplayClockKeepsTheResetImagePause)
{
    const cv::Size size(64, 48);
    addSplitImage(QStringLiteral("1.png"), solid(size, BLUE));
    addSplitImage(QStringLiteral("reset (0.95) [2].png"), solid(size, GREY));
    for (const double gap : {3.0, 1e5}) {
        SCOPED_TRACE(gap);
        StretchSource source({{0.0, 3, solid(size, RED)}, {0.1, 1, solid(size, GREY)}, {gap, 30, solid(size, BLUE)}});
        const Outcome outcome = replay(source);
        // Checked from the first frame after 2 s on.
        expectEvents(outcome, {{"reset", "reset (0.95) [2].png", 2.0}, {"end", "1.png", 2.0}});
        ASSERT_FALSE(outcome.events.empty());
        EXPECT_GT(outcome.events[0].time, 2.0);
    }
}

// Two MPEG-TS recordings end to end, the second with its timestamps 100000 s
// on: the jump is a gap, and both pictures split.
TEST_F(ReplayFixture, ReplayVideoFileWithATimestampJump)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    const QString first = path(QStringLiteral("first.ts"));
    const QString second = path(QStringLiteral("second.ts"));
    const QStringList mpeg2{"-c:v", "mpeg2video", "-q:v", "2"};
    ASSERT_TRUE(ffmpegColour(first, "red", "64x48", 1.0, mpeg2));
    ASSERT_TRUE(ffmpegColour(second, "blue", "64x48", 1.0, mpeg2 + QStringList{"-output_ts_offset", "100000"}));
    const QString joined = path(QStringLiteral("joined.ts"));
    ASSERT_TRUE(writeBytes(joined, fileBytes(first) + fileBytes(second)));

    // Where the blue part begins, as the reader gives it.
    QString error;
    std::unique_ptr<FrameSource> reader = open_frame_source(joined, 0, error);
    ASSERT_TRUE(reader) << error.toStdString();
    cv::Mat frame;
    double t = 0.0;
    double blueFrom = -1.0;
    int frames = 0;
    while (reader->next(frame, t)) {
        ++frames;
        const cv::Vec3b centre = frame.at<cv::Vec3b>(frame.rows / 2, frame.cols / 2);
        if (blueFrom < 0 && centre[0] > 200 && centre[2] < 50)
            blueFrom = t;
    }
    ASSERT_EQ(frames, 60);
    ASSERT_GT(blueFrom, 1000.0) << "the second part follows the first after a jump";

    addSplitImage(QStringLiteral("1.png"), solid({64, 48}, RED));
    addSplitImage(QStringLiteral("2.png"), solid({64, 48}, BLUE));
    std::unique_ptr<FrameSource> source = open_frame_source(joined, 0, error);
    ASSERT_TRUE(source) << error.toStdString();
    const Outcome outcome = replay(*source);
    expectEvents(outcome, {{"split", "1.png", 0.0}, {"split", "2.png", blueFrom}, {"end", nullptr, blueFrom}});
    EXPECT_TRUE(outcome.warnings.isEmpty()) << outcome.warnings.join('\n').toStdString();
    EXPECT_LT(outcome.captures, 5 * 60);
}

// A still folder's frame rate far below anything real would put frame times
// where the clock cannot step: refused, as are rates above the range.
TEST_F(ReplayFixture, ReplayStillFolderRefusesFrameRatesOutsideTheRange)
{
    const QString stills = path(QStringLiteral("stills"));
    ASSERT_TRUE(QDir().mkpath(stills));
    ASSERT_TRUE(writeBytes(QDir(stills).filePath(QStringLiteral("1.png")), pngBytes(solid({64, 48}, RED))));
    struct Case {
        double rate;
        const char* says;
    };
    const Case cases[] = {
        {0.0, "--frame-rate"},
        {1e-300, "outside 0.001 to 10000 frames per second"},
        {0.0009, "outside 0.001 to 10000 frames per second"},
        {10001, "outside 0.001 to 10000 frames per second"},
        {INFINITY, "outside 0.001 to 10000 frames per second"},
        {NAN, "--frame-rate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        QString error;
        EXPECT_FALSE(open_frame_source(stills, c.rate, error));
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << error.toStdString();
    }
    for (const double rate : {MIN_FOLDER_FRAME_RATE, MAX_FOLDER_FRAME_RATE}) {
        QString error;
        EXPECT_TRUE(open_frame_source(stills, rate, error)) << error.toStdString();
    }
}

// The clock stands still while a split image too large to decode in place
// loads on another thread: 3840x2160 split images split on the same frames as
// 2560x1600 ones, at 0, 2 and 4 s.
TEST_F(ReplayFixture, ReplayClockStandsStillWhileALargeSplitImageLoads)
{
    const cv::Size frame(320, 240);
    std::vector<std::vector<ReplayEvent>> runs;
    for (const cv::Size image : {cv::Size(3840, 2160), cv::Size(2560, 1600)}) {
        SCOPED_TRACE(image.width);
        addSplitImage(QStringLiteral("1.png"), solid(image, RED));
        addSplitImage(QStringLiteral("2.png"), solid(image, GREEN));
        addSplitImage(QStringLiteral("3.png"), solid(image, BLUE));
        StretchSource source(
            {{0.0, 60, solid(frame, RED)}, {2.0, 60, solid(frame, GREEN)}, {4.0, 60, solid(frame, BLUE)}});
        const Outcome outcome = replay(source);
        expectEvents(outcome, {{"split", "1.png", 0.0}, {"split", "2.png", 2.0}, {"split", "3.png", 4.0},
                               {"end", nullptr, 4.0}});
        runs.push_back(outcome.events);
    }
    ASSERT_EQ(runs.size(), 2u);
    ASSERT_EQ(runs[0].size(), runs[1].size());
    for (size_t i = 0; i < runs[0].size(); ++i)
        EXPECT_EQ(runs[0][i].time, runs[1][i].time) << i;
}

// ---------------------------------------------------------------------------
// Stills that are no image, too large, or of another size

// 30 stills at 1 fps: a text file at 12, a picture over the size limit at
// 20 and one of twice the size at 25 (its top-left quarter blue, the rest
// magenta). The bad ones are skipped with a warning each, their slots stay
// gaps; the large one is scaled to the first still's size and then cropped,
// so the region (the right half) shows magenta.
TEST_F(ReplayFixture, ReplayStillFolderSkipsBadStillsAndScalesOtherSizes)
{
    const cv::Size size(64, 48);
    const QString stills = path(QStringLiteral("stills"));
    ASSERT_TRUE(QDir().mkpath(stills));
    for (int i = 1; i <= 30; ++i) {
        QByteArray bytes;
        if (i == 12) {
            bytes = "not an image";
        } else if (i == 20) {
            bytes = uniform_png(10001, 10000);
        } else if (i == 25) {
            cv::Mat twice = solid(size * 2, MAGENTA);
            twice(cv::Rect(cv::Point(), size)).setTo(BLUE);
            bytes = pngBytes(twice);
        } else {
            bytes = pngBytes(solid(size, i <= 10 ? RED : i <= 24 ? GREEN : BLUE));
        }
        ASSERT_TRUE(writeBytes(QDir(stills).filePath(QStringLiteral("%1.png").arg(i)), bytes));
    }
    const cv::Rect rightHalf(32, 0, 32, 48);
    addSplitImage(QStringLiteral("1.png"), solid(rightHalf.size(), RED));
    addSplitImage(QStringLiteral("2.png"), solid(rightHalf.size(), GREEN));
    addSplitImage(QStringLiteral("3.png"), solid(rightHalf.size(), MAGENTA));

    QString error;
    std::unique_ptr<FrameSource> source = open_frame_source(stills, 1.0, error);
    ASSERT_TRUE(source) << error.toStdString();
    const Outcome outcome = replay(*source, rightHalf);
    // Still 25 is at 24 s; unscaled, the region would show its blue quarter.
    expectEvents(outcome, {{"split", "1.png", 0.0}, {"split", "2.png", 10.0}, {"split", "3.png", 24.0},
                           {"end", nullptr, 24.0}});
    EXPECT_EQ(outcome.frames, 28);
    EXPECT_EQ(outcome.frameSizes, std::vector<cv::Size>{rightHalf.size()});
    ASSERT_EQ(outcome.warnings.size(), 3) << outcome.warnings.join('\n').toStdString();
    EXPECT_TRUE(outcome.warnings[0].contains(QStringLiteral("12.png")));
    EXPECT_TRUE(outcome.warnings[0].contains(QStringLiteral("not an image")));
    EXPECT_TRUE(outcome.warnings[1].contains(QStringLiteral("20.png")));
    EXPECT_TRUE(outcome.warnings[1].contains(QStringLiteral("10001x10000")));
    EXPECT_TRUE(outcome.warnings[2].contains(QStringLiteral("128x96")));
    EXPECT_TRUE(outcome.warnings[2].contains(QStringLiteral("64x48")));
}

// A video whose frames change size on the way: every later frame is scaled
// to the first size, with one warning, and the splits after the change come.
TEST_F(ReplayFixture, ReplayVideoFramesOfAnotherSizeAreScaled)
{
    const cv::Size size(64, 48);
    addSplitImage(QStringLiteral("1.png"), solid(size, RED));
    addSplitImage(QStringLiteral("2.png"), solid(size, BLUE));
    addSplitImage(QStringLiteral("3.png"), solid(size, GREEN));
    StretchSource source({{0.0, 30, solid(size, RED)}, {1.0, 30, solid({160, 120}, BLUE)},
                          {2.0, 30, solid({32, 24}, GREEN)}});
    const Outcome outcome = replay(source);
    expectEvents(outcome, {{"split", "1.png", 0.0}, {"split", "2.png", 1.0}, {"split", "3.png", 2.0},
                           {"end", nullptr, 2.0}});
    EXPECT_EQ(outcome.frames, 90);
    EXPECT_EQ(outcome.frameSizes, std::vector<cv::Size>{size});
    ASSERT_EQ(outcome.warnings.size(), 1) << outcome.warnings.join('\n').toStdString();
    EXPECT_TRUE(outcome.warnings[0].contains(QStringLiteral("160x120")));
}

// ---------------------------------------------------------------------------
// The order of stills

TEST(ReplayStillOrder, RunsOfDigitsCompareByValue)
{
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"2.png", "10.png", -1},
        {"frame_9.png", "frame_10.png", -1},
        {"frame_10.png", "frame_10.png", 0},
        {"a2b10.png", "a2b9.png", 1},
        {"9a.png", "10.png", -1},
        {"1.png", "1a.png", -1},              // '.' before 'a'
        {"007.png", "7.png", -1},             // equal value: by code units
        {"07.png", "007.png", 1},
        {"0.png", "00.png", -1},
        {"8.png", "007.png", 1},
        {"99999999999999999999999.png", "100000000000000000000000.png", -1},  // past 64 bits
        {"B1.png", "a1.png", -1},             // code units, not a locale's idea of letters
        {"x.png", "x1.png", -1},
        {"", "0", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
        EXPECT_EQ(compare_still_names(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.expected);
        EXPECT_EQ(compare_still_names(QString::fromUtf8(c.b), QString::fromUtf8(c.a)), -c.expected);
    }
    // Escaped bytes of a name that is not UTF-8 order by their code units too.
    const QString latin1 = entry_name_from_bytes("caf\xe9 2.png");
    EXPECT_LT(compare_still_names(latin1, entry_name_from_bytes("caf\xe9 10.png")), 0);
}

// A folder of stills plays in the same order under every locale (the C
// locale too, which this test is also run under with LC_ALL=C).
TEST(ReplayStillOrder, AFolderPlaysInTheSameOrderUnderEveryLocale)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::vector<QString> order{"1.png", "2.png", "007.png", "7.png", "9.png", "10.png", "11.png", "100.png"};
    // Each still's grey level is its place in the order.
    for (size_t i = 0; i < order.size(); ++i)
        ASSERT_TRUE(writeBytes(QDir(dir.path()).filePath(order[i]),
                               pngBytes(solid({8, 8}, cv::Scalar::all(10.0 * static_cast<double>(i))))));
    const QLocale before;
    for (const char* name : {"C", "en_US", "de_DE", "sv_SE", "ja_JP"}) {
        SCOPED_TRACE(name);
        QLocale::setDefault(QLocale(QString::fromUtf8(name)));
        QString error;
        std::unique_ptr<FrameSource> source = open_frame_source(dir.path(), 1.0, error);
        ASSERT_TRUE(source) << error.toStdString();
        std::vector<int> greys;
        cv::Mat frame;
        double t = 0.0;
        while (source->next(frame, t))
            greys.push_back(frame.at<cv::Vec3b>(0, 0)[0]);
        EXPECT_EQ(greys, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70}));
    }
    QLocale::setDefault(before);
}

// ---------------------------------------------------------------------------
// Timestamps a video reader reports

TEST(ReplayTimestamps, ImplausibleTimestampsFallBackToTheFrameNumber)
{
    const double p = 1.0 / 30;
    const double garbage = -9223372036854776.0;
    struct Case {
        const char* what;
        double fps;
        std::vector<double> reported;
        std::vector<double> placed;
        std::vector<bool> fellBack;
    };
    const Case cases[] = {
        {"ordinary", 30, {0, p, 2 * p}, {0, p, 2 * p}, {false, false, false}},
        {"a start past zero", 30, {1.4, 1.4 + p}, {1.4, 1.4 + p}, {false, false}},
        {"a forward jump is a gap", 30, {0, p, 4554.2}, {0, p, 4554.2}, {false, false, false}},
        {"no timestamp at all", 30, {garbage, garbage + 40, garbage + 80}, {0, p, 2 * p}, {true, true, true}},
        {"not finite", 30, {0, NAN, INFINITY, 3 * p}, {0, p, 2 * p, 3 * p}, {false, true, true, false}},
        {"negative", 30, {-1, -0.5}, {0, p}, {true, true}},
        {"absurdly large", 30, {0, 2e7, 2 * p}, {0, p, 2 * p}, {false, true, false}},
        {"not moving on: the nominal period after", 30, {0, 0, 0}, {0, p, 2 * p}, {false, false, false}},
        {"a little back: the nominal period after", 30, {1.0, 0.99}, {1.0, 1.0 + p}, {false, false}},
        {"far back: by number, after the one before", 30, {5, 6, 1}, {5, 6, 6 + p}, {false, false, true}},
        {"by number, when that comes after the one before", 30, {0, p, 2 * p, 1e8}, {0, p, 2 * p, 3 * p},
         {false, false, false, true}},
        {"the container's rate", 25, {garbage, garbage}, {0, 0.04}, {true, true}},
        {"a container rate that cannot be right", 1.2e6, {garbage, garbage}, {0, p}, {true, true}},
        {"no container rate", 0, {garbage, garbage}, {0, p}, {true, true}},
        {"a container rate that is no number", NAN, {garbage, garbage}, {0, p}, {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VideoTimestamps times(c.fps);
        ASSERT_EQ(c.reported.size(), c.placed.size());
        for (size_t i = 0; i < c.reported.size(); ++i) {
            const VideoTimestamps::Placed placed = times.next(c.reported[i]);
            EXPECT_NEAR(placed.seconds, c.placed[i], 1e-9) << i;
            EXPECT_EQ(placed.fellBack, c.fellBack[i]) << i;
        }
    }
}

// A raw MJPEG stream has no timestamps: the reader reports nonsense (far
// below zero) and an absurd frame rate. Its frames are timed by their number
// at 30 fps, with one warning, and split where they show.
TEST_F(ReplayFixture, ReplayVideoFileWithoutTimestamps)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    const QString red = path(QStringLiteral("red.mjpeg"));
    const QString blue = path(QStringLiteral("blue.mjpeg"));
    ASSERT_TRUE(ffmpegColour(red, "red", "64x48", 1.0, {"-c:v", "mjpeg", "-f", "mjpeg"}));
    ASSERT_TRUE(ffmpegColour(blue, "blue", "64x48", 1.0, {"-c:v", "mjpeg", "-f", "mjpeg"}));
    const QString joined = path(QStringLiteral("run.mjpeg"));
    ASSERT_TRUE(writeBytes(joined, fileBytes(red) + fileBytes(blue)));
    addSplitImage(QStringLiteral("1.png"), solid({64, 48}, RED));
    addSplitImage(QStringLiteral("2.png"), solid({64, 48}, BLUE));

    QString error;
    std::unique_ptr<FrameSource> source = open_frame_source(joined, 0, error);
    ASSERT_TRUE(source) << error.toStdString();
    const Outcome outcome = replay(*source);
    expectEvents(outcome, {{"split", "1.png", 0.0}, {"split", "2.png", 1.0}, {"end", nullptr, 1.0}});
    EXPECT_EQ(outcome.frames, 60);
    ASSERT_EQ(outcome.warnings.size(), 1) << outcome.warnings.join('\n').toStdString();
    EXPECT_TRUE(outcome.warnings[0].contains(QStringLiteral("cannot be right")));
    EXPECT_TRUE(outcome.warnings[0].contains(QStringLiteral("30 frames per second")));
}

// ---------------------------------------------------------------------------
// Paths and files that are no video

bool writeVideo(const QString& path, int frames)
{
    cv::VideoWriter writer(path.toStdString(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30, cv::Size(64, 48));
    if (!writer.isOpened())
        return false;
    for (int f = 0; f < frames; ++f)
        writer.write(solid({64, 48}, RED));
    return true;
}

int countFrames(FrameSource& source)
{
    int frames = 0;
    cv::Mat frame;
    double t = 0.0;
    while (source.next(frame, t))
        ++frames;
    return frames;
}

// Removes what it was given by the bytes of its path, before the temporary
// folder (which cannot name entries that are not UTF-8) goes.
struct RemovedByBytes {
    QByteArray path;
    ~RemovedByBytes()
    {
        ::nftw(
            path.constData(), [](const char* entry, const struct stat*, int, FTW*) { return ::remove(entry); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
};

// Names that are not UTF-8, in the folder, the video's name, the still
// folder's and each still's: the bytes reach the system as they are.
TEST(ReplayFrameSource, OpensPathsThatAreNotUtf8)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray base = QFile::encodeName(dir.path());
    const QByteArray folder = base + "/v\xe9lo";
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    const RemovedByBytes removed{folder};

    const QString plain = QDir(dir.path()).filePath(QStringLiteral("plain.avi"));
    ASSERT_TRUE(writeVideo(plain, 12));
    const QByteArray video = folder + "/run \xff.avi";
    ASSERT_EQ(::rename(QFile::encodeName(plain).constData(), video.constData()), 0);

    const QByteArray stills = folder + "/stills \xe9";
    ASSERT_EQ(::mkdir(stills.constData(), 0700), 0);
    for (const char* name : {"1 \xe9.png", "2 \xe9.png", "10 \xe9.png"})
        ASSERT_TRUE(writeFileNamedByBytes(stills, name, pngBytes(solid({64, 48}, GREEN))));

    struct Case {
        QByteArray path;
        double rate;
        int frames;
    };
    for (const Case& c : {Case{video, 0, 12}, Case{stills, 30, 3}}) {
        SCOPED_TRACE(c.path.toStdString());
        QString error;
        QStringList warnings;
        std::unique_ptr<FrameSource> source = open_frame_source(entry_name_from_bytes(c.path), c.rate, error);
        ASSERT_TRUE(source) << error.toStdString();
        source->onWarning = [&warnings](const QString& message) { warnings.append(message); };
        EXPECT_EQ(countFrames(*source), c.frames);
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    }

    // A message shows such a name readably.
    QString error;
    EXPECT_FALSE(open_frame_source(entry_name_from_bytes(folder + "/gone \xff.avi"), 0, error));
    EXPECT_TRUE(error.contains(QStringLiteral("gone \uFFFD.avi: no such file"))) << error.toStdString();
}

// What is there but is no file says what it is, without being opened (a FIFO
// would block its reader); what is not there says so.
TEST(ReplayFrameSource, NamesWhatIsNoRegularFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = QDir(dir.path()).filePath(QStringLiteral("run.fifo"));
    ASSERT_TRUE(makeFifo(fifo));
    const QString socketPath = QDir(dir.path()).filePath(QStringLiteral("run.sock"));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketBytes = QFile::encodeName(socketPath);
    ASSERT_LT(static_cast<size_t>(socketBytes.size()), sizeof address.sun_path);
    std::copy(socketBytes.begin(), socketBytes.end(), address.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    struct Case {
        QString path;
        const char* says;
    };
    const Case cases[] = {
        {fifo, "not a regular file (a FIFO)"},
        {socketPath, "not a regular file (a socket)"},
        {QStringLiteral("/dev/null"), "not a regular file (a character device)"},
        {QDir(dir.path()).filePath(QStringLiteral("missing.mp4")), "no such file"},
        {QDir(dir.path()).filePath(QStringLiteral("missing/run.mp4")), "no such file"},
    };
    FifoWatchdog watchdog(fifo);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QString error;
        EXPECT_FALSE(open_frame_source(c.path, 0, error));
        EXPECT_EQ(error.toStdString(),
                  QStringLiteral("cannot open video %1: %2").arg(c.path, QString::fromUtf8(c.says)).toStdString());
    }
    EXPECT_FALSE(watchdog.readerSeen());
    ::close(sock);
}

// A file no reader can read is refused with the replay's own message alone:
// no reader (FFmpeg, a pipeline framework, a camera library) writes anything.
TEST(ReplayFrameSource, AnUnreadableVideoPrintsOnlyTheReplaysMessage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("splits")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("runtime")));
    ASSERT_TRUE(QFile::setPermissions(QDir(dir.path()).filePath(QStringLiteral("runtime")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString good = QDir(dir.path()).filePath(QStringLiteral("good.avi"));
    ASSERT_TRUE(writeVideo(good, 30));
    const QByteArray goodBytes = fileBytes(good);
    ASSERT_GT(goodBytes.size(), 4000);
    const std::pair<const char*, QByteArray> files[] = {
        {"garbage.mp4", QByteArray(4096, 'x')},
        {"garbage.avi", QByteArray(4096, 'x')},
        {"cut.avi", goodBytes.left(300)},        // a real header, cut short
        {"header.avi", QByteArray("RIFF\0\0\0\0AVI LIST", 16)},
        {"empty.mkv", QByteArray()},
    };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QDir(dir.path()).filePath(QStringLiteral("runtime")));
    environment.remove(QStringLiteral("OPENCV_FFMPEG_LOGLEVEL"));
    environment.remove(QStringLiteral("OPENCV_FFMPEG_DEBUG"));
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const QString video = QDir(dir.path()).filePath(QString::fromUtf8(name));
        ASSERT_TRUE(writeBytes(video, bytes));
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral(VANTREL_TOOL),
                   {QStringLiteral("replay"), video, QStringLiteral("--folder"),
                    QDir(dir.path()).filePath(QStringLiteral("splits"))});
        ASSERT_TRUE(tool.waitForFinished(60000));
        EXPECT_EQ(tool.exitCode(), 2);
        EXPECT_TRUE(tool.readAllStandardOutput().isEmpty());
        EXPECT_EQ(tool.readAllStandardError().toStdString(),
                  QStringLiteral("vantrel-tool: replay: cannot open video %1: not a video this machine can read\n")
                      .arg(video)
                      .toStdString());
    }
}

// A relative name with a colon is a file, not a protocol of FFmpeg's.
TEST(ReplayFrameSource, ARelativeNameWithAColonIsAFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("splits")));
    ASSERT_TRUE(writeVideo(QDir(dir.path()).filePath(QStringLiteral("subfile:run.avi")), 12));
    QProcess tool;
    tool.setWorkingDirectory(dir.path());
    tool.start(QStringLiteral(VANTREL_TOOL), {QStringLiteral("replay"), QStringLiteral("subfile:run.avi"),
                                              QStringLiteral("--folder"), QStringLiteral("splits")});
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
    EXPECT_TRUE(tool.readAllStandardOutput().contains("\"frames\": 12"));
}

}  // namespace
