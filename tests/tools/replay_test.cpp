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
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "file_io.h"
#include "replay.h"
#include "run_engine.h"
#include "scripted_run_host.h"
#include "special_files.h"

// POSIX leaves the declaration of environ to the program. posix_spawn below takes it explicitly,
// so that the tool inherits this process's environment.
extern char** environ;

// A name in a test's message as text.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

constexpr double RATE = 30.0;
constexpr double PERIOD = 1.0 / RATE;
// No split image in these tests is painted in this grey, so a stretch of it stands for a picture
// that is not meant to match any of them.
constexpr int BACKGROUND = 245;

// A stretch of the recording: one grey level from `from` seconds on.
struct Shot {
    double from;
    int grey;
};

// The grey on screen at `t`.
int greyAt(const std::vector<Shot>& shots, double t)
{
    // The last shot that has begun wins, so the list must be in ascending order of time. With
    // {1.0, 0} and {1.5, BACKGROUND}, t = 0.9 gives BACKGROUND because nothing has begun, 1.2
    // gives 0, and 1.5 gives BACKGROUND again.
    int grey = BACKGROUND;
    for (const Shot& shot : shots) {
        // The small allowance keeps a frame whose time f / RATE is rounded just below a shot's
        // start from showing the shot before it.
        if (shot.from <= t + 1e-9)
            grey = shot.grey;
    }
    return grey;
}

// Writes 160x120 frames of a single grey each and returns false when the codec or the file cannot
// be opened. An empty shot list gives nothing but BACKGROUND, and a length of 0 s gives a file
// without frames, which one test needs.
bool writeVideo(const QString& path, const char* fourcc, double seconds, const std::vector<Shot>& shots)
{
    cv::VideoWriter writer(path.toStdString(), cv::VideoWriter::fourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]),
                           RATE, cv::Size(160, 120));
    if (!writer.isOpened())
        return false;
    if (QByteArray(fourcc) == "MJPG")
        writer.set(cv::VIDEOWRITER_PROP_QUALITY, 30);  // visibly lossy
    // Adding 0.5 before the cut rounds to the nearest frame: 8.5 s gives 255.5 and so 255 frames,
    // numbered 0 to 254.
    const int frames = static_cast<int>(seconds * RATE + 0.5);
    for (int f = 0; f < frames; ++f)
        writer.write(cv::Mat(120, 160, CV_8UC3, cv::Scalar::all(greyAt(shots, f / RATE))));
    // The writer goes out of scope here, which finishes the file. Callers can therefore hand the
    // path to the tool as soon as this returns.
    return true;
}

// exitCode stays -1 when the tool crashed or did not finish, so a comparison with a real status
// fails. events and summary are filled from out by readLines.
struct ToolResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    std::vector<QJsonObject> events;  // every line but the summary
    QJsonObject summary;
};

// The JSON lines of standard output: the events, then the summary.
void readLines(ToolResult& result)
{
    for (const QByteArray& line : result.out.split('\n')) {
        if (line.isEmpty())
            continue;
        // fromJson gives a null document for a broken line. That fails the test here, and the line
        // still counts as an empty event, so later checks on the number of events see it too.
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        EXPECT_TRUE(doc.isObject()) << line.constData();
        if (doc.object().contains(QStringLiteral("summary")))
            result.summary = doc.object().value(QStringLiteral("summary")).toObject();
        else
            result.events.push_back(doc.object());
    }
}

// Runs the tool to its end and parses what it printed. The output goes to pipes, which QProcess
// empties while it waits, so a long output cannot block the tool. Tests that need a terminal use
// runOnTerminal, and those whose arguments are not UTF-8 use replayBytes.
ToolResult replay(const QStringList& args, const QProcessEnvironment& extraEnv = {})
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Inserted over the inherited variables, so a name that is in both takes the value given by
    // the test.
    env.insert(extraEnv);
    tool.setProcessEnvironment(env);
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
    readLines(result);
    return result;
}

// The tool run with its arguments as bytes: a QString argument reaches the
// program in UTF-8, which cannot carry a file name that is not.
ToolResult replayBytes(const std::vector<QByteArray>& args)
{
    // The output goes to files instead of pipes. The single waitpid below can then wait for the
    // end without anyone reading meanwhile; a pipe could fill up and leave both sides waiting for
    // each other.
    QTemporaryDir outputs;
    const QByteArray out = QFile::encodeName(outputs.filePath(QStringLiteral("out")));
    const QByteArray err = QFile::encodeName(outputs.filePath(QStringLiteral("err")));
    // Owns the argument bytes that argv points into. It must be complete before the pointers are
    // taken and stay alive until the spawn, since another insertion could move the strings.
    std::vector<QByteArray> all{VANTREL_TOOL, "replay"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (QByteArray& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These opens happen in the child before the program starts, so its standard output and error
    // are already redirected when it writes its first byte.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, VANTREL_TOOL, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ToolResult result;
    int status = 0;
    // posix_spawn returns the error number itself rather than setting errno, so anything but 0 is
    // a failure. waitpid is then skipped, because pid names no child.
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) {
        ADD_FAILURE() << "vantrel-tool replay did not run";
        return result;
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_regular_file(outputs.filePath(QStringLiteral("out")), 1 << 24).bytes;
    result.err = read_regular_file(outputs.filePath(QStringLiteral("err")), 1 << 24).bytes;
    readLines(result);
    return result;
}

// Every entry of a folder by its name's bytes: a file's content, where a link
// leads, or that it is a folder.
std::map<QByteArray, QByteArray> snapshot(const QString& folder)
{
    // Takes one level only: a subfolder is recorded as "<folder>" without its contents. A caller
    // who cares about a nested folder has to take a snapshot of that one as well. A folder that
    // cannot be listed gives an empty map.
    std::map<QByteArray, QByteArray> entries;
    for (const QString& name : list_folder_entries(folder).value_or(QStringList{})) {
        const QByteArray path = path_to_bytes(folder + QLatin1Char('/') + name);
        struct stat st {};
        QByteArray what = "<gone>";
        // lstat looks at the entry itself. With stat, a link would be reported as whatever it
        // leads to, and replacing a link by a copy of its target would go unnoticed.
        if (::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
            // readlink adds no terminating zero, so the buffer is cut to the returned length; a
            // failure gives -1, which becomes an empty target.
            QByteArray target(4096, '\0');
            const ssize_t length = ::readlink(path.constData(), target.data(), static_cast<size_t>(target.size()));
            what = "link to " + target.left(std::max<ssize_t>(length, 0));
        } else if (S_ISDIR(st.st_mode)) {
            what = "<folder>";
        } else {
            what = read_regular_file(entry_name_from_bytes(path), 1 << 24).bytes;
        }
        entries[path_to_bytes(name)] = what;
    }
    return entries;
}

// Folders taken as they are now, to tell later whether anything in them
// changed.
class FolderSnapshots {
public:
    // before_ runs parallel to folders_: entry i holds the state of folder i. The snapshots are
    // taken in the constructor, so an object must be created after the test has laid out its files
    // and before the first run of the tool.
    explicit FolderSnapshots(QStringList folders) : folders_(std::move(folders))
    {
        for (const QString& folder : folders_)
            before_.push_back(snapshot(folder));
    }
    void expectUnchanged() const
    {
        for (qsizetype i = 0; i < folders_.size(); ++i)
            EXPECT_EQ(snapshot(folders_[i]), before_[static_cast<size_t>(i)]) << folders_[i].toStdString();
    }

private:
    QStringList folders_;
    std::vector<std::map<QByteArray, QByteArray>> before_;
};

// An unlistable folder gives "<unlisted>" instead of an empty list, so that a missing report
// folder cannot pass for an empty one. Sorting makes the result comparable with a literal list.
QStringList sortedEntries(const QString& folder)
{
    QStringList names = list_folder_entries(folder).value_or(QStringList{QStringLiteral("<unlisted>")});
    names.sort();
    return names;
}

// Uses lstat, so a link to a regular file gives false; the tests use it to tell a new file from a
// link left in its place.
bool isRegularFileItself(const QString& path)
{
    struct stat st {};
    return ::lstat(path_to_bytes(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Every test has a temporary folder with an empty "splits" folder in it. Recordings, reports and
// other inputs go beside "splits", not into it, because whatever lies there is read as a split
// image.
class ReplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("splits")));
    }
    // By the bytes of the names: QTemporaryDir cannot remove an entry whose
    // name is not UTF-8.
    void TearDown() override
    {
        std::error_code ignored;
        // The overload with an error code does not throw for a file system error, so a leftover
        // entry cannot end the test program during the clean-up.
        std::filesystem::remove_all(QFile::encodeName(dir.path()).toStdString(), ignored);
    }

    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    QString folder() const { return path(QStringLiteral("splits")); }

    // Writes a 64x48 picture of one grey, in the same 4:3 shape as the recording's 160x120 frames.
    // The ASSERT leaves only this helper, so the test itself goes on after a failed write and
    // fails later.
    void addImage(const QString& name, int grey)
    {
        ASSERT_TRUE(cv::imwrite(QDir(folder()).filePath(name).toStdString(),
                                cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(grey))));
    }

    // Every kind of split image, one after another.
    void addEveryKind()
    {
        // The greys lie 35 apart, far enough that a frame meant for one image does not match its
        // neighbour. The number at the front of each name gives the order in which the images come
        // up.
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

// time is the earliest moment accepted, in seconds of the recording. A null image means that the
// event must carry a JSON null there, as the end after the last image does.
struct Expected {
    const char* event;
    const char* image;
    int loop;
    double time;
};

void expectEvents(const ToolResult& result, const std::vector<Expected>& expected)
{
    // Stops before the loop when the counts differ, since the loop indexes both lists with one
    // counter. It leaves only this function: a caller that goes on to index events does so even
    // after this failure.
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
        // The window for a moment at 1.0 s runs from 1.0 to about 1.0363 s: one period of 0.0333 s
        // plus 3 ms. An event may therefore come a frame late, but not early beyond rounding.
        EXPECT_GE(t, expected[i].time - 1e-6);
        EXPECT_LE(t, expected[i].time + PERIOD + 0.003);
    }
}

// Plain, dummy, delayed, pause key, repeated and below-flag images, on a
// lossless-enough and a lossy codec.
TEST_F(ReplayTest, SplitsAtTheFrameTimesOfEveryKindOfImage)
{
    addEveryKind();
    // Most moments are the starts of the shots in everyKind. Two differ: image 03 matches at 3.0 s
    // and splits 300 ms later, as its name asks, and image 06 matches at 7.0 s but splits when its
    // picture goes away at 7.5 s. Image 05 appears twice, once per loop. The picture at 0.5 s must
    // cause no event.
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
        // 8.5 s at 30 frames a second: 255 frames, so the replay has read the recording to its end
        // although the run was over at 7.5 s.
        EXPECT_EQ(result.summary.value("frames").toInt(), 255);
        // Six, although there are five "split" events: image 01, image 03, image 05 twice and
        // image 06. The pause key image counts as a split as well, while the dummy is counted on
        // its own below.
        EXPECT_EQ(result.summary.value("splits").toInt(), 6);
        EXPECT_EQ(result.summary.value("dummies").toInt(), 1);
    }
}

// An MJPG AVI gives the same events, at the same times to the bit, whether
// FFmpeg reads it or OpenCV's own MJPEG reader does (the one Windows builds
// without FFmpeg have), whose reported times run one frame ahead.
TEST_F(ReplayTest, TheMjpegReaderTimesFramesAsFfmpegDoes)
{
    addEveryKind();
    const QString video = path(QStringLiteral("run.avi"));
    ASSERT_TRUE(writeVideo(video, "MJPG", 8.5, everyKind));
    const QStringList args{video, "--folder", folder(), "--pause", "0.5", "--fps", "30"};
    const ToolResult ffmpeg = replay(args);
    ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.err.constData();
    QProcessEnvironment withoutFfmpeg;
    // Priority 0 switches the FFmpeg backend off in OpenCV for this one process, so the next
    // backend that can read the file takes over.
    withoutFfmpeg.insert(QStringLiteral("OPENCV_VIDEOIO_PRIORITY_FFMPEG"), QStringLiteral("0"));
    const ToolResult mjpeg = replay(args, withoutFfmpeg);
    ASSERT_EQ(mjpeg.exitCode, 0) << mjpeg.err.constData();
    ASSERT_EQ(mjpeg.events.size(), ffmpeg.events.size());
    // Whole JSON objects are compared, times and similarities included, with no tolerance. A shift
    // by one frame, or any difference in the decoded pixels that reaches the similarity, shows up
    // here.
    for (size_t i = 0; i < ffmpeg.events.size(); ++i)
        EXPECT_EQ(mjpeg.events[i], ffmpeg.events[i]) << "event " << i << ": "
                                                      << QJsonDocument(mjpeg.events[i]).toJson().constData();
    EXPECT_EQ(mjpeg.summary.value("frames").toInt(), 255);
}

// The reset image resets the run; with Auto Start On Reset a new run begins,
// whose reset image waits its pause; the recording running out ends it.
TEST_F(ReplayTest, TheResetImageResetsAndAutoStartBeginsAgain)
{
    // The third image has the word reset in its name and is no step of the run. It carries its own
    // threshold, 0.95, and its own pause of 1 s, which has passed when its picture appears at 2.0
    // s.
    addImage(QStringLiteral("01.png"), 0);
    addImage(QStringLiteral("02.png"), 35);
    addImage(QStringLiteral("reset (0.95) [1].png"), 210);
    const QString video = path(QStringLiteral("reset.avi"));
    ASSERT_TRUE(writeVideo(video, "MJPG", 4.0,
                           {{1.0, 0}, {1.3, BACKGROUND}, {2.0, 210}, {2.3, BACKGROUND}, {2.5, 0}, {2.8, BACKGROUND}}));

    ToolResult result =
        replay({video, "--folder", folder(), "--pause", "0.5", "--fps", "30", "--auto-start-on-reset"});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    // The first split and the reset come at the starts of their shots. The new run then finds
    // image 01 again at 2.5 s and waits for image 02, which never shows, so it ends with the last
    // frame: number 119 of 0 to 119, at 4.0 s less one period.
    expectEvents(result, {{"split", "01.png", 1, 1.0},
                          {"reset", "reset (0.95) [1].png", 0, 2.0},
                          {"split", "01.png", 1, 2.5},
                          {"end", "02.png", 1, 4.0 - PERIOD}});
    // One run before the reset and one begun by it.
    EXPECT_EQ(result.summary.value("runs").toInt(), 2);
    EXPECT_GE(result.events[1].value("similarity").toDouble(), 0.95);

    // Without it the run ends at the reset.
    result = replay({video, "--folder", folder(), "--pause", "0.5", "--fps", "30"});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    // The picture at 2.5 s now causes nothing, since no run is active any more. The end carries
    // the time of the reset and the image that was still waited for.
    expectEvents(result, {{"split", "01.png", 1, 1.0}, {"reset", "reset (0.95) [1].png", 0, 2.0}, {"end", "02.png", 1, 2.0}});
}

// The start checks refuse as a live start does: the same message, status 1.
TEST_F(ReplayTest, RefusesAsALiveStart)
{
    const QString video = path(QStringLiteral("short.avi"));
    ASSERT_TRUE(writeVideo(video, "MJPG", 0.5, {}));
    // This folder holds two obstacles at once: a pause image, which needs a pause key, and a text
    // file among the images. Which one is reported depends on the options, and that is what the
    // cases below vary.
    addImage(QStringLiteral("01 {p}.png"), 0);
    QFile text(QDir(folder()).filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not an image");
    text.close();

    struct Case {
        QStringList args;
        const char* error;
    };
    // No folder, a folder that is missing, the text file, and images without thresholds in their
    // names. The last two use the same folder: with --custom-thresholds, the missing threshold is
    // reported although the text file is still there.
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
        // check is told that both keys are set, so that a missing hotkey cannot be the reason it
        // gives and its message can be compared with the replay's.
        QStringList checkArgs{QStringLiteral("check"),
                              c.args.size() > 1 ? c.args.at(1) : QStringLiteral("No Folder Selected"),
                              QStringLiteral("--pause-key-set"), QStringLiteral("--reset-key-set")};
        if (c.args.contains(QStringLiteral("--custom-thresholds")))
            checkArgs << QStringLiteral("--custom-thresholds");
        check.start(QStringLiteral(VANTREL_TOOL), checkArgs);
        ASSERT_TRUE(check.waitForFinished(30000));
        const QJsonObject checked = QJsonDocument::fromJson(check.readAllStandardOutput()).object();
        // Without a folder there is nothing to compare, because check was given a placeholder text
        // as its folder; the replay's message then only has to be there.
        if (c.args.size() > 1)
            EXPECT_EQ(result.events[0].value("message"), checked.value("message"));
        else
            EXPECT_TRUE(result.events[0].value("message").toString().size() > 0);
        EXPECT_TRUE(result.err.contains(result.events[0].value("message").toString().toUtf8()));
    }

    // A settings file without a pause key refuses the pause image, as the
    // window would.
    ASSERT_TRUE(text.remove());
    // The tool itself writes the settings file, from JSON on its standard input. The text file is
    // gone by now, so the pause image together with the empty pause_key is the only thing left to
    // refuse.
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
    // Closing the channel gives the tool the end of its input; until then it could not know that
    // the JSON is complete.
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
    // A proper AVI with no frames in it. It tests another path than the garbage file: opening may
    // succeed, and the error has to come from the missing first frame.
    ASSERT_TRUE(writeVideo(empty, "MJPG", 0.0, {}));

    struct Case {
        QStringList args;
        const char* says;
    };
    // The region 100,50,100,100 reaches to x = 200 and y = 150, past the 160x120 frame, which can
    // be known only once the recording is open. The region of width 0 is wrong by itself. A folder
    // in place of a recording is read as stills, and these have no times without --frame-rate.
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
        // The folder is valid in each case, so the refusal must come from the recording or its
        // options.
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
    // readAll().split gives one more entry than there are lines, because the text ends in a
    // newline and the piece after it is empty: 1 + 255 + 1 = 257.
    EXPECT_EQ(rows.size(), 1 + 255 + 1);  // header, frames, final newline
    // Row 0 is the header, so frame f is in row f + 1, and frame 30 lies at 30 / 30 = 1.0 s. Its
    // eight cells are the time, the six split images and the reset image; cell 1 belongs to image
    // 01 and cell 2 to image 02.
    const QList<QByteArray> at1s = rows[1 + 30].split(',');  // the frame at 1.0 s shows image 01
    ASSERT_EQ(at1s.size(), 8);
    EXPECT_NEAR(at1s[0].toDouble(), 1.0, 1e-3);
    EXPECT_GT(at1s[1].toDouble(), 0.95);
    EXPECT_LT(at1s[2].toDouble(), 0.9);

    for (int i = 1; i <= 6; ++i) {
        // imread returns an empty matrix for a missing or broken file, so a plot that was not
        // written shows up as a width of 0.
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
    // One suggestion per split image. The reset image has a column in the CSV but gets none.
    ASSERT_EQ(suggestions.size(), 6);
    const QJsonObject third = suggestions[2].toObject();
    EXPECT_EQ(third.value("image").toString(), QStringLiteral("03 #300#.png"));
    const double trueMatch = third.value("best_match").toDouble();
    const double falseMatch = third.value("best_elsewhere").toDouble();
    // The strongest match away from image 03's own moment has to be the grey 60 shown from 0.5 to
    // 0.6 s; the tolerance of 0.05 s leaves room for about one frame.
    EXPECT_NEAR(third.value("best_elsewhere_t").toDouble(), 0.5, 0.05);
    EXPECT_GT(trueMatch, falseMatch);
    ASSERT_TRUE(third.value("suggested").isDouble()) << QJsonDocument(third).toJson().constData();
    // Strictly above the false match and at most the true one: with such a threshold the run would
    // pass over the picture at 0.5 s and still split at 3.0 s.
    EXPECT_GT(third.value("suggested").toDouble(), falseMatch);
    EXPECT_LE(third.value("suggested").toDouble(), trueMatch);
    EXPECT_TRUE(third.value("text").toString().contains(QStringLiteral("margin")));
}

// Options: --help is no error; each option's error names its own range and
// no other option's.
TEST_F(ReplayTest, HelpAndTheRangeOfEachOption)
{
    for (const char* help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        QProcess tool;
        tool.start(QStringLiteral(VANTREL_TOOL), {QStringLiteral("replay"), QString::fromLatin1(help)});
        ASSERT_TRUE(tool.waitForFinished(30000));
        EXPECT_EQ(tool.exitCode(), 0);
        const QByteArray out = tool.readAllStandardOutput();
        EXPECT_TRUE(out.startsWith("usage: vantrel-tool replay VIDEO")) << out.constData();
        EXPECT_TRUE(out.contains("--frame-rate"));
        const QByteArray err = tool.readAllStandardError();
        // Error messages begin with the program's name, so its absence means that help was not
        // also reported as an error.
        EXPECT_FALSE(err.contains("vantrel-tool")) << err.constData();
    }

    const QString video = path(QStringLiteral("short.avi"));
    ASSERT_TRUE(writeVideo(video, "MJPG", 0.5, {}));
    struct Case {
        QStringList args;
        const char* says;
    };
    // Each refusal quotes the option's own range. The cases take the values just outside a range,
    // and those that parse as numbers but are of no use, such as nan and inf. The regions with
    // 2147483647 sit at the largest 32-bit int, where adding X and W would overflow; they must be
    // refused by the range before any such sum.
    const std::vector<Case> cases{
        {{"--frame-rate", "0"}, "--frame-rate: invalid value \"0\" (0.001 to 10000 stills per second)"},
        {{"--frame-rate", "10001"}, "(0.001 to 10000 stills per second)"},
        {{"--frame-rate", "nan"}, "(0.001 to 10000 stills per second)"},
        {{"--threshold", "1.5"}, "--threshold: invalid value \"1.5\" (0 to 1)"},
        {{"--pause", "-1"}, "(0 to 999999999 seconds)"},
        {{"--fps", "60.5"}, "(a whole number from 30 to 5000)"},
        {{"--start", "inf"}, "--start: invalid value \"inf\" (0 or more seconds)"},
        {{"--method", "sobel"}, "(l2, histograms or phash)"},
        {{"--region", "0,0,10"}, "(X,Y,W,H: four whole numbers)"},
        {{"--region", "2147483647,2147483647,10,10"}, "(X and Y must be 0 to 999999999)"},
        {{"--region", "-1,0,10,10"}, "(X and Y must be 0 to 999999999)"},
        {{"--region", "0,0,2147483647,10"}, "(W and H must be 1 to 999999999)"},
        {{"--region", "0,0,10,0"}, "(W and H must be 1 to 999999999)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ToolResult result = replay(QStringList{video, "--folder", folder()} + c.args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.out.isEmpty()) << result.out.constData();
        EXPECT_TRUE(result.err.contains(c.says)) << result.err.constData();
        // The option that is wrong is named once, so two dashes may occur once in the message.
        // Printing the whole usage or a second option's range would raise the count.
        EXPECT_EQ(result.err.count("--"), 1) << "another option is named: " << result.err.constData();
    }
}

// A report in a folder the replay reads would be read as split images or
// stills next time; one that holds such a folder would remove it when it is
// replaced. Both are refused before the replay, with nothing written.
TEST_F(ReplayTest, TheReportStaysOutOfTheFoldersTheReplayReads)
{
    addImage(QStringLiteral("01.png"), 0);
    const QString video = path(QStringLiteral("run.avi"));
    ASSERT_TRUE(writeVideo(video, "MJPG", 1.0, {{0.5, 0}}));
    // The link's target is relative, so it leads to the "splits" folder beside it. Paths through
    // this link show whether the comparison is made on the real folders or only on the text of
    // their names.
    ASSERT_EQ(::symlink("splits", QFile::encodeName(path(QStringLiteral("splits link"))).constData()), 0);
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("outer/in")));
    ASSERT_TRUE(cv::imwrite(path(QStringLiteral("outer/in/01.png")).toStdString(),
                            cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(0))));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("stills")));
    for (const char* still : {"stills/0001.png", "stills/0002.png"})
        ASSERT_TRUE(cv::imwrite(path(QString::fromLatin1(still)).toStdString(), cv::Mat(120, 160, CV_8UC3, cv::Scalar::all(BACKGROUND))));
    // Taken after all the inputs exist. A snapshot is one level deep, so "outer" and "outer/in"
    // are both listed, and the temporary folder itself would show a report or a leftover placed
    // beside the others.
    const FolderSnapshots watched({folder(), path(QStringLiteral("outer")), path(QStringLiteral("outer/in")),
                                   path(QStringLiteral("stills")), dir.path()});

    struct Case {
        QStringList args;
        const char* says;
    };
    // The cases cover the three relations: the report is the folder, lies within it, or holds it.
    // They reach it through a link on either side, with "/./" and a trailing slash in the path,
    // and with a report folder that does not exist yet. The last two do the same for the folder of
    // stills.
    const std::vector<Case> cases{
        {{video, "--folder", folder(), "--report", folder()}, "is the split image folder itself"},
        {{video, "--folder", folder(), "--report", path("splits/report")}, "lies within the split image folder"},
        {{video, "--folder", folder(), "--report", path("splits link/report")}, "lies within the split image folder"},
        {{video, "--folder", path("splits link"), "--report", folder() + "/./report/"}, "lies within the split image folder"},
        {{video, "--folder", path("outer/in"), "--report", path("outer")}, "holds the split image folder"},
        {{path("stills"), "--frame-rate", "10", "--folder", folder(), "--report", path("stills/report")},
         "lies within the folder of stills"},
        {{path("stills"), "--frame-rate", "10", "--folder", folder(), "--report", path("stills")},
         "is the folder of stills itself"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ToolResult result = replay(c.args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.out.isEmpty()) << result.out.constData();
        EXPECT_TRUE(result.err.contains(c.says)) << result.err.constData();
        // Checked after each case rather than once at the end, so a change is reported under the
        // case that made it.
        watched.expectUnchanged();
    }
}

// Where a report cannot go is told before the replay (no event printed), not
// after it; whatever is there stays.
TEST_F(ReplayTest, AReportPlaceThatCannotTakeTheReportIsRefusedBeforeTheReplay)
{
    addImage(QStringLiteral("01.png"), 0);
    const QString video = path(QStringLiteral("run.avi"));
    ASSERT_TRUE(writeVideo(video, "MJPG", 1.0, {{0.5, 0}}));
    ASSERT_TRUE(writeFileNamedByBytes(dir.path(), "notes.txt", "my notes"));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("mine")));
    ASSERT_TRUE(writeFileNamedByBytes(path(QStringLiteral("mine")), "index.html", "my page"));
    ASSERT_TRUE(writeFileNamedByBytes(path(QStringLiteral("mine")), "todo.txt", "my list"));
    // A folder that has the name of a report's file. It shows that a familiar name alone is not
    // enough: an earlier report has a file there, and replacing a folder could remove what someone
    // keeps in it.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("odd/plot-01.png")));
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(path(QStringLiteral("dangling"))).constData()), 0);
    const FolderSnapshots watched({dir.path(), path(QStringLiteral("mine")), path(QStringLiteral("odd"))});

    struct Case {
        QString report;
        const char* says;
    };
    const std::vector<Case> cases{
        {QString(), "--report needs a folder name"},
        {path(QStringLiteral("notes.txt")), "it exists and is not a folder"},
        {path(QStringLiteral("missing/report")), "cannot be found (No such file or directory)"},
        {path(QStringLiteral("notes.txt/report")), "notes.txt is not a folder"},
        {path(QStringLiteral("mine")), "it holds more than an earlier report (todo.txt)"},
        {path(QStringLiteral("odd")), "it holds more than an earlier report (plot-01.png)"},
        {path(QStringLiteral("dangling")), "it is a link that leads nowhere"},
        {QStringLiteral("/"), "it names no folder that a report could take"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report.toStdString());
        const ToolResult result = replay({video, "--folder", folder(), "--report", c.report});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.out.isEmpty()) << "replayed first: " << result.out.constData();
        EXPECT_TRUE(result.err.contains(c.says)) << result.err.constData();
        // Also covers the folder that the report was aimed at, "mine" or "odd": a refusal may not
        // remove even the entries that look like parts of a report.
        watched.expectUnchanged();
    }
}

// A read-only place, as a bind mount in a private mount namespace (the
// superuser may write anywhere else).
TEST_F(ReplayTest, AReadOnlyReportPlaceIsRefusedBeforeTheReplay)
{
    addImage(QStringLiteral("01.png"), 0);
    const QString video = path(QStringLiteral("run.avi"));
    ASSERT_TRUE(writeVideo(video, "MJPG", 1.0, {{0.5, 0}}));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("read-only")));
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        GTEST_SKIP() << "unshare (util-linux) is not installed";
    QProcess tool;
    // The folder is bound onto itself, because only a mount can be made read-only, and a new bind
    // mount needs a second step, the remount, for that. The mount lives in the namespace made by
    // unshare and goes away with it, so the folder can be removed normally afterwards.
    tool.start(QStringLiteral("unshare"),
               {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                QStringLiteral("mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" \"$0\" || exit 77; "
                               "exec \"$@\""),
                path(QStringLiteral("read-only")), QStringLiteral(VANTREL_TOOL), QStringLiteral("replay"), video,
                QStringLiteral("--folder"), folder(), QStringLiteral("--report"), path(QStringLiteral("read-only/report"))});
    ASSERT_TRUE(tool.waitForStarted(30000));
    ASSERT_TRUE(tool.waitForFinished(120000));
    const QByteArray out = tool.readAllStandardOutput();
    const QByteArray err = tool.readAllStandardError();
    // 77: the mount failed; unshare's own failure: no namespaces here.
    if (tool.exitCode() == 77 || (tool.exitCode() == 1 && err.startsWith("unshare:")))
        GTEST_SKIP() << "no private mount namespace with a read-only bind mount here: " << err.constData();
    // The status of a refused argument, not the 1 of a failed write: the place must have been
    // tried before the replay began.
    EXPECT_EQ(tool.exitCode(), 2);
    EXPECT_TRUE(out.isEmpty()) << "replayed first";
    EXPECT_TRUE(err.contains("cannot write in the folder") && err.contains("(Read-only file system)")) << err.constData();
}

// A report over an earlier one: nothing of the earlier one stays (plots of
// more images, the leftovers of an interrupted write), and a link in it is
// removed, never written through.
TEST_F(ReplayTest, AReportReplacesAnEarlierOneWhole)
{
    addImage(QStringLiteral("01.png"), 0);
    addImage(QStringLiteral("02.png"), 35);
    addImage(QStringLiteral("03.png"), 70);
    const QString video = path(QStringLiteral("run.avi"));
    ASSERT_TRUE(writeVideo(video, "MJPG", 2.0, {{0.5, 0}, {0.7, BACKGROUND}}));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("out")));
    const QString report = path(QStringLiteral("out/report"));
    ToolResult result = replay({video, "--folder", folder(), "--pause", "0.5", "--fps", "30", "--report", report});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    EXPECT_EQ(sortedEntries(report),
              (QStringList{"index.html", "plot-01.png", "plot-02.png", "plot-03.png", "similarity.csv"}));

    ASSERT_TRUE(writeFileNamedByBytes(dir.path(), "precious.png", "precious"));
    // The plot is replaced by a link to a file outside the report. Counted from out/report,
    // "../../" is the test's folder, so a program that opened plot-01.png for writing would
    // overwrite precious.png.
    ASSERT_EQ(::unlink(QFile::encodeName(report + QStringLiteral("/plot-01.png")).constData()), 0);
    ASSERT_EQ(::symlink("../../precious.png", QFile::encodeName(report + QStringLiteral("/plot-01.png")).constData()), 0);
    // A hidden name in the style of an unfinished temporary file. It must not make the folder look
    // like someone else's, which would refuse the report, and it must be gone afterwards.
    ASSERT_TRUE(writeFileNamedByBytes(report, ".plot-02.png.1f2e3d.tmp", "half a plot"));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("one")));
    // A folder with one image instead of three, so that the new report has one plot and the old
    // plots 02 and 03 would stay behind if files were only overwritten.
    ASSERT_TRUE(cv::imwrite(path(QStringLiteral("one/only.png")).toStdString(), cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(0))));

    result = replay({video, "--folder", path("one"), "--pause", "0.5", "--fps", "30", "--report", report});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    EXPECT_FALSE(result.err.contains("vantrel-tool")) << result.err.constData();
    EXPECT_EQ(sortedEntries(report), (QStringList{"index.html", "plot-01.png", "similarity.csv"}));
    // Together with the check of precious.png below, this shows that the link was removed and a
    // new file put in its place, not that the plot went through it.
    EXPECT_TRUE(isRegularFileItself(report + QStringLiteral("/plot-01.png")));
    EXPECT_EQ(cv::imread(path(QStringLiteral("out/report/plot-01.png")).toStdString()).cols, 1000);
    EXPECT_TRUE(read_regular_file(report + QStringLiteral("/similarity.csv"), 1 << 20).bytes.startsWith("time,only.png\n"));
    EXPECT_EQ(read_regular_file(path(QStringLiteral("precious.png")), 100).bytes, "precious");
    EXPECT_EQ(sortedEntries(path(QStringLiteral("out"))), QStringList{"report"}) << "nothing is left beside it";
}

// The page lets plots shrink to the window; names that need quoting in CSV
// (a carriage return too) are quoted.
TEST_F(ReplayTest, ThePageAndTheCsvHoldWhatTheyShould)
{
    // The names take one special character each beyond a plain space: a carriage return, a comma
    // with quotes, and a line feed. The number in front fixes the order of the columns.
    addImage(QStringLiteral("01 plain.png"), 0);
    addImage(QStringLiteral("02 carriage\rreturn.png"), 35);
    addImage(QStringLiteral("03 comma, \"quote\".png"), 70);
    addImage(QStringLiteral("04 line\nfeed.png"), 105);
    const QString video = path(QStringLiteral("run.avi"));
    ASSERT_TRUE(writeVideo(video, "MJPG", 1.0, {}));
    const QString report = path(QStringLiteral("report"));
    const ToolResult result = replay({video, "--folder", folder(), "--report", report});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();

    const QByteArray csv = read_regular_file(report + QStringLiteral("/similarity.csv"), 1 << 20).bytes;
    // A field with a comma, a quote or a line break is put in quotes, and a quote inside it is
    // doubled, so "quote" becomes ""quote"". A space alone needs none, as the first name shows.
    // The line feed stays in the field, so this header covers two lines of the file.
    EXPECT_TRUE(csv.startsWith("time,01 plain.png,\"02 carriage\rreturn.png\",\"03 comma, \"\"quote\"\".png\","
                               "\"04 line\nfeed.png\"\n"))
        << csv.left(200).constData();
    const QByteArray html = read_regular_file(report + QStringLiteral("/index.html"), 1 << 20).bytes;
    EXPECT_TRUE(html.contains("img{max-width:100%}")) << html.left(400).constData();
    // A percent sign is written twice in a format string; two in the page would mean that the
    // style was copied without being formatted.
    EXPECT_FALSE(html.contains("%%"));
}

// Names that are not UTF-8 name their files everywhere: the split image
// folder, the settings file and the report folder.
TEST_F(ReplayTest, NamesThatAreNotUtf8ReachTheirFiles)
{
    // From here on, paths with such names are put together as bytes. The bytes FF, FE and FD do
    // not occur in UTF-8, and E9 followed by a dot is not valid there, so a path that passes
    // through UTF-8 on its way would reach another file or none.
    const QByteArray base = QFile::encodeName(dir.path());
    ASSERT_EQ(::mkdir(base + "/splits\xFF", 0755), 0);
    ASSERT_TRUE(cv::imwrite((base + "/splits\xFF/01.png").toStdString(), cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(0))));
    addImage(QStringLiteral("01.png"), 0);
    const QString video = path(QStringLiteral("run.avi"));
    ASSERT_TRUE(writeVideo(video, "MJPG", 1.0, {{0.5, 0}, {0.7, BACKGROUND}}));

    // A settings file named so, for the UTF-8 folder (a settings file holds text only).
    QProcess write;
    write.start(QStringLiteral(VANTREL_TOOL), {QStringLiteral("settings"), QStringLiteral("write"), path("s.pkl")});
    ASSERT_TRUE(write.waitForStarted(30000));
    const QJsonObject values{
        {"split_image_directory", folder() + QLatin1Char('/')}, {"similarity_threshold", 0.9}, {"comparison_index", 0},
        {"pause", 0.5}, {"fps_limit", 30.0}, {"split_key", "f1"}, {"reset_key", ""}, {"skip_split_key", ""},
        {"undo_split_key", ""}, {"pause_key", ""}, {"x", 0}, {"y", 0}, {"width", 160}, {"height", 120},
        {"hwnd_title", ""}, {"custom_pause_times_setting", 0}, {"custom_thresholds_setting", 0},
        {"group_dummy_splits_undo_skip_setting", 0}, {"loop_setting", 0}, {"auto_start_on_reset_setting", 0}};
    write.write(QJsonDocument(QJsonObject{{"values", values}}).toJson(QJsonDocument::Compact));
    write.closeWriteChannel();
    ASSERT_TRUE(write.waitForFinished(30000));
    ASSERT_EQ(write.exitCode(), 0) << write.readAllStandardError().constData();
    // The tool wrote the file under a plain name, because QProcess passes its arguments as text;
    // rename then gives it the name that text cannot carry.
    ASSERT_EQ(::rename(QFile::encodeName(path("s.pkl")).constData(), base + "/s\xE9.pkl"), 0);

    const QByteArray videoBytes = QFile::encodeName(video);
    // The first case has the odd bytes in the split image folder, the second in the settings file,
    // and both have them in the report folder. The two reports have different names, so the second
    // cannot be taken for a replacement of the first.
    const struct {
        const char* label;
        std::vector<QByteArray> args;
        QByteArray report;
    } cases[] = {
        {"folder", {videoBytes, "--folder", base + "/splits\xFF", "--pause", "0.5", "--fps", "30"}, base + "/r\xFE"},
        {"settings", {videoBytes, "--settings", base + "/s\xE9.pkl"}, base + "/r\xFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<QByteArray> args = c.args;
        args.insert(args.end(), {"--report", c.report});
        const ToolResult result = replayBytes(args);
        ASSERT_EQ(result.exitCode, 0) << result.out.constData() << result.err.constData();
        ASSERT_FALSE(result.events.empty());
        EXPECT_EQ(result.events[0].value("event").toString(), QStringLiteral("split"));
        // The folder is listed under its exact bytes, so a report written under a converted name
        // would give "<unlisted>" here.
        EXPECT_EQ(sortedEntries(entry_name_from_bytes(c.report)),
                  (QStringList{"index.html", "plot-01.png", "similarity.csv"}));
    }
}

// The frame source's warnings reach standard error, one line each.
TEST_F(ReplayTest, TheFrameSourcesWarningsAreShown)
{
    addImage(QStringLiteral("01.png"), 0);
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("stills")));
    ASSERT_TRUE(cv::imwrite(path(QStringLiteral("stills/0001.png")).toStdString(), cv::Mat(120, 160, CV_8UC3, cv::Scalar::all(BACKGROUND))));
    // The name fits between the two good stills but the content is no picture. The replay is
    // expected to warn about it and still end with status 0.
    ASSERT_TRUE(writeFileNamedByBytes(path(QStringLiteral("stills")), "0002.png", "no picture"));
    ASSERT_TRUE(cv::imwrite(path(QStringLiteral("stills/0003.png")).toStdString(), cv::Mat(120, 160, CV_8UC3, cv::Scalar::all(BACKGROUND))));
    const ToolResult result = replay({path("stills"), "--frame-rate", "10", "--folder", folder()});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    const QList<QByteArray> lines = result.err.split('\n');
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QByteArray& line) {
        return line.startsWith("vantrel-tool: replay: warning: ") && line.contains("0002.png");
    })) << result.err.constData();
}

// What a terminal shows of a byte stream: carriage returns, line feeds and
// "erase to the end of the line" (ESC [ K) applied; one string per line.
QList<QByteArray> screenLines(const QByteArray& bytes)
{
    // Needed because the raw bytes hold every state the progress bar ever had. For example, "50%",
    // a carriage return, ESC [ K, "{}" and a line feed leave the two lines "{}" and an empty one:
    // the return sets the column to 0 and the erase cuts the line there.
    QList<QByteArray> lines{QByteArray()};
    qsizetype column = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // Taken again for each byte, because appending a line may move the list's storage.
        QByteArray& line = lines.last();
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.append(QByteArray());
            column = 0;
        } else if (bytes.mid(i, 3) == "\033[K") {
            line.truncate(column);
            // The sequence has three bytes; two are skipped here and the third by the loop's own
            // step.
            i += 2;
        } else {
            // After a carriage return, characters replace those already there, as on a screen. A
            // short text written over a longer one without an erase therefore leaves the longer
            // one's tail, which the tests would see.
            if (column < line.size())
                line[column] = c;
            else
                line.append(c);
            ++column;
        }
    }
    return lines;
}

// The tool on a pseudo-terminal (standard output and error both), as a
// runner sees it; with `interrupt`, Ctrl-C's signal as soon as the progress
// bar shows. What the terminal got, and how the tool ended.
struct OnTerminal {
    // Standard output and error arrive mixed, in the order in which the terminal received them.
    // ended is what the script reports about the tool, not the status of python itself.
    QByteArray shown;
    QByteArray ended;  // "exit N" or "signal N"
};

OnTerminal runOnTerminal(const QStringList& args, bool interrupt)
{
    // pty.fork gives the child a terminal for all three standard streams. Reading on the parent's
    // side fails with an OSError on Linux once the child has gone, which is the normal end of the
    // loop. The signal goes out once, when the text of the bar first appears. The terminal's bytes
    // go to standard output and the way the tool ended to standard error, so the two cannot mix.
    const char* const script = R"(
import os, pty, signal, sys
interrupt, argv = sys.argv[1] == "interrupt", sys.argv[2:]
pid, fd = pty.fork()
if pid == 0:
    try:
        os.execv(argv[0], argv)
    finally:
        os._exit(127)
shown, sent = b"", False
while True:
    try:
        data = os.read(fd, 65536)
    except OSError:
        break
    if not data:
        break
    shown += data
    if interrupt and not sent and b" frames, " in shown:
        os.kill(pid, signal.SIGINT)
        sent = True
_, status = os.waitpid(pid, 0)
sys.stdout.buffer.write(shown)
sys.stderr.write("signal %d" % os.WTERMSIG(status) if os.WIFSIGNALED(status) else "exit %d" % os.WEXITSTATUS(status))
)";
    QProcess python;
    // With -c, sys.argv[0] is "-c" itself, so the word after the script arrives as argv[1] and the
    // tool with its arguments from argv[2] on.
    python.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral("-c"), QString::fromUtf8(script),
                             interrupt ? QStringLiteral("interrupt") : QStringLiteral("watch"),
                             QStringLiteral(VANTREL_TOOL), QStringLiteral("replay")}
                     + args);
    OnTerminal result;
    if (!python.waitForStarted(30000) || !python.waitForFinished(120000)) {
        ADD_FAILURE() << "python3 with the tool on a terminal did not finish";
        return result;
    }
    result.shown = python.readAllStandardOutput();
    // A failure in the script would put a traceback here, which matches neither "exit 0" nor
    // "signal 2" and so fails the test with its text shown.
    result.ended = python.readAllStandardError();
    return result;
}

// On a terminal the progress bar keeps to its own line: event lines and
// warnings never run on from it, and Ctrl-C leaves the line empty.
TEST_F(ReplayTest, OnATerminalTheProgressBarKeepsToItsLine)
{
    addImage(QStringLiteral("01.png"), 0);
    const QString video = path(QStringLiteral("run.avi"));
    ASSERT_TRUE(writeVideo(video, "MJPG", 2.0, {{0.5, 0}, {0.7, BACKGROUND}}));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("stills")));
    for (const char* still : {"stills/0001.png", "stills/0003.png"})
        ASSERT_TRUE(cv::imwrite(path(QString::fromLatin1(still)).toStdString(),
                                cv::Mat(120, 160, CV_8UC3, cv::Scalar::all(BACKGROUND))));
    ASSERT_TRUE(writeFileNamedByBytes(path(QStringLiteral("stills")), "0002.png", "no picture"));

    // Events, and a still that is no picture: a warning.
    const struct {
        QStringList args;
        bool warns;
    } cases[] = {
        {{video, "--folder", folder(), "--pause", "0.5", "--fps", "30"}, false},
        {{path("stills"), "--frame-rate", "10", "--folder", folder()}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const OnTerminal run = runOnTerminal(c.args, false);
        EXPECT_EQ(run.ended, "exit 0");
        ASSERT_TRUE(run.shown.contains(" frames, ")) << "no progress bar was drawn";
        const QList<QByteArray> lines = screenLines(run.shown);
        int jsonLines = 0;
        bool warned = false;
        for (const QByteArray& line : lines) {
            // The whole line has to parse as JSON, so even one character of the bar left before or
            // after the object fails.
            if (line.contains("\"event\"") || line.contains("\"summary\"")) {
                ++jsonLines;
                EXPECT_TRUE(QJsonDocument::fromJson(line).isObject()) << line.constData();
            }
            warned = warned || (line.startsWith("vantrel-tool: replay: warning: ") && line.contains("0002.png"));
            EXPECT_FALSE(line.contains(" frames, ") && line.contains("vantrel-tool")) << line.constData();
        }
        // At least one event, the end, and the summary.
        EXPECT_GE(jsonLines, 2) << run.shown.constData();
        EXPECT_EQ(warned, c.warns) << run.shown.constData();
        // The last line is empty only if the bar was erased and the output before it ended with a
        // line feed.
        EXPECT_TRUE(lines.last().isEmpty()) << "the bar stays: " << lines.last().constData();
    }

    // Interrupted during a long replay.
    const QString longVideo = path(QStringLiteral("long.avi"));
    // 1800 frames, so that the replay is still going when the bar first shows and the signal is
    // sent.
    ASSERT_TRUE(writeVideo(longVideo, "MJPG", 60.0, {{0.5, 0}, {0.7, BACKGROUND}}));
    const OnTerminal run = runOnTerminal({longVideo, "--folder", folder(), "--pause", "0.5", "--fps", "30"}, true);
    // SIGINT is 2. The tool has to die of the signal itself and not exit with a status of its own,
    // so that a calling shell can tell that it was interrupted.
    ASSERT_EQ(run.ended, "signal 2") << "the replay was not interrupted";
    const QList<QByteArray> lines = screenLines(run.shown);
    EXPECT_TRUE(lines.last().isEmpty()) << "the bar stays: " << lines.last().constData();
}

// A report that stops fitting on the disk halfway (the CSV fits, the plot
// does not) leaves the earlier report as it was, and nothing beside it.
TEST_F(ReplayTest, AReportThatDoesNotFitLeavesTheEarlierOne)
{
    // The first process returns here with its child's result; the rest runs only in the child,
    // where the tmpfs exists. Recordings and images stay in the ordinary temporary folder, so only
    // the report has to compete for the 64 KiB.
    if (runOnFullDisk())
        return;
    addImage(QStringLiteral("01.png"), 0);
    const QString first = path(QStringLiteral("first.avi"));
    ASSERT_TRUE(writeVideo(first, "MJPG", 1.0, {{0.5, 0}, {0.7, BACKGROUND}}));
    const QString second = path(QStringLiteral("second.avi"));
    // Differs from the first recording in length and in the moment of its match, so a CSV that
    // replaced the earlier one could not have the same content.
    ASSERT_TRUE(writeVideo(second, "MJPG", 2.0, {{1.5, 0}, {1.7, BACKGROUND}}));
    const QString report = fullDiskFolder() + QStringLiteral("/report");
    const ToolResult earlier = replay({first, "--folder", folder(), "--report", report});
    ASSERT_EQ(earlier.exitCode, 0) << earlier.err.constData();
    const std::map<QByteArray, QByteArray> before = snapshot(report);
    // The page, one plot and the CSV: the earlier report is complete, and the comparison at the
    // end means something.
    ASSERT_EQ(before.size(), 3u);

    // Room for the CSV and no more.
    ASSERT_TRUE(writeFileNamedByBytes(fullDiskFolder(), "gap", QByteArray(8192, 'g')));
    // The order leaves a known amount of room: the gap of 8192 bytes is written first, the filler
    // takes what is left, and removing the gap frees its 8 KiB. The CSV of 60 frames fits into
    // that, the plot after it does not.
    fillDisk();
    ASSERT_EQ(::unlink(QFile::encodeName(fullDiskFolder() + QStringLiteral("/gap")).constData()), 0);

    const ToolResult result = replay({second, "--folder", folder(), "--report", report});
    // Status 1, not the 2 of a refused place: the folder could be written when it was checked, and
    // the failure came only after the replay.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(result.summary.isEmpty()) << "the replay itself went on";
    EXPECT_TRUE(result.err.contains("plot-01.png: No space left on device")) << result.err.constData();
    EXPECT_EQ(snapshot(report), before);
    // Neither the folder of the new report nor a temporary file is left behind.
    EXPECT_EQ(sortedEntries(fullDiskFolder()), (QStringList{"filler", "report"}));
}

// Ctrl-C while the report is written: the new report is removed, the earlier
// one stays as it was, and the program ends by the signal.
TEST_F(ReplayTest, AnInterruptWhileTheReportIsWrittenLeavesTheEarlierOne)
{
    addImage(QStringLiteral("01.png"), 0);
    const QString video = path(QStringLiteral("run.avi"));
    ASSERT_TRUE(writeVideo(video, "MJPG", 2.0, {{0.5, 0}, {0.7, BACKGROUND}}));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("out")));
    const QString out = path(QStringLiteral("out"));
    const QString report = path(QStringLiteral("out/report"));
    const ToolResult first = replay({video, "--folder", folder(), "--report", report});
    ASSERT_EQ(first.exitCode, 0) << first.err.constData();
    const std::map<QByteArray, QByteArray> before = snapshot(report);

    // Many plots to draw: the report takes a while.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("many")));
    // Greys from 6 to 240 in steps of 6. How the images match is of no interest here; their number
    // is, since each one adds a plot to draw after the CSV.
    for (int i = 1; i <= 40; ++i)
        ASSERT_TRUE(cv::imwrite(path(QStringLiteral("many/%1.png").arg(i, 2, 10, QLatin1Char('0'))).toStdString(),
                                cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(i * 6))));
    QProcess tool;
    tool.start(QStringLiteral(VANTREL_TOOL),
               {QStringLiteral("replay"), video, QStringLiteral("--folder"), path("many"), QStringLiteral("--report"), report});
    ASSERT_TRUE(tool.waitForStarted(30000));
    // Once the new report's folder beside the earlier one holds its first file.
    const auto writing = [&out] {
        // The new report grows in a folder beside the earlier one, under a name that the test does
        // not assume. If that folder vanishes between the two listings, sortedEntries gives
        // "<unlisted>", which simply does not match.
        const QStringList entries = sortedEntries(out);
        return std::any_of(entries.begin(), entries.end(), [&out](const QString& entry) {
            return entry != QLatin1String("report")
                   && sortedEntries(out + QLatin1Char('/') + entry).contains(QStringLiteral("similarity.csv"));
        });
    };
    bool sent = false;
    // Ends when the signal has been sent or when the tool finishes first. In the second case sent
    // stays false, and the test fails with a message instead of passing without having interrupted
    // anything.
    while (tool.state() != QProcess::NotRunning) {
        if (writing()) {
            ::kill(static_cast<pid_t>(tool.processId()), SIGINT);
            sent = true;
            break;
        }
        // Serves as a 5 ms pause that also lets QProcess notice the tool's end, without which
        // state() would not change in this loop.
        tool.waitForFinished(5);
    }
    if (tool.state() != QProcess::NotRunning) {
        ASSERT_TRUE(tool.waitForFinished(120000));
    }
    ASSERT_TRUE(sent) << "the report was done before it could be interrupted: " << tool.readAllStandardError().constData();
    // QProcess reports a death by signal as CrashExit; a tool that cleaned up and then returned a
    // status would give NormalExit.
    EXPECT_EQ(tool.exitStatus(), QProcess::CrashExit) << "ended otherwise than by the signal";
    EXPECT_EQ(sortedEntries(out), QStringList{"report"});
    EXPECT_EQ(snapshot(report), before);
}

// A frame source in memory: the pictures a scripted game shows.
class ShotSource final : public FrameSource {
public:
    // Rounds the number of frames as writeVideo does, so the same length gives the same number of
    // frames in memory as in a file.
    ShotSource(std::vector<Shot> shots, double seconds) : shots_(std::move(shots)), frames_(static_cast<int>(seconds * RATE + 0.5)) {}
    bool next(cv::Mat& bgr, double& seconds) override
    {
        if (index_ >= frames_)
            return false;
        // Computed from the index each time instead of adding up periods, so rounding errors do
        // not grow along the recording.
        seconds = index_ / RATE;
        // Assigns a new matrix instead of painting into the old one, so a caller that kept the
        // previous frame still has its pixels.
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
    // Both insertions go before the last two shots, which belong to image 06, so the reset picture
    // at 6.6 s comes after the second match of image 05 and before image 06 could show.
    shots.insert(shots.end() - 2, {6.6, 210});  // a reset in the middle
    shots.insert(shots.end() - 2, {6.7, BACKGROUND});
    std::sort(shots.begin(), shots.end(), [](const Shot& a, const Shot& b) { return a.from < b.from; });
    const double length = 9.0;

    ScriptedRunHost scripted;
    // The two need each other: the engine is built on the host's ports, and the host then gets the
    // engine's address. Both must be joined, and the settings below filled in, before runSplitter
    // starts.
    RunEngine live(scripted.ports());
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
    RunEngine replayed(host.ports());
    host.run(replayed);

    std::vector<std::pair<QString, double>> fromScripted;
    // Covers the three keys this run should press. at() throws for any other key, so an unexpected
    // one fails the test instead of being dropped.
    const std::map<TimerKey, QString> keyEvent{
        {TimerKey::Split, "split"}, {TimerKey::Reset, "reset"}, {TimerKey::Pause, "pause key"}};
    for (const ScriptedRunHost::SentKey& key : scripted.sent)
        fromScripted.emplace_back(keyEvent.at(key.key), key.time - origin);
    std::vector<std::pair<QString, double>> fromReplay;
    for (const ReplayEvent& e : events) {
        // A dummy and the end press no key, so the scripted host has nothing to set against them.
        if (e.event != QLatin1String("dummy") && e.event != QLatin1String("end"))
            fromReplay.emplace_back(e.event, e.time);
    }
    // Must come before the loop, which uses one index for both lists.
    ASSERT_EQ(fromReplay.size(), fromScripted.size());
    for (size_t i = 0; i < fromReplay.size(); ++i) {
        EXPECT_EQ(fromReplay[i].first, fromScripted[i].first) << i;
        // The same frame of the grid (the two clocks round differently).
        EXPECT_NEAR(fromReplay[i].second, fromScripted[i].second, PERIOD / 2) << i;
    }
    // Guards against two equally empty lists: images 01 and 03, the pause key of image 04 and
    // image 05 twice make five, and the reset at 6.6 s is the sixth. Image 06 is not reached.
    EXPECT_EQ(fromReplay.size(), 6u) << "five keys before the reset, then the reset";
}

}  // namespace
