// vantrel-tool's name and compare commands, run as a program. Output lines
// are also read back with Python's json module, which must give back the
// very same text.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "gui_test_main.h"
#include "huge_images.h"

namespace {

// What one run of the program left behind. exitCode stays -1 unless the program ended by itself,
// so a crash or a failed start cannot pass for the 0, 1 or 2 that the tests expect.
struct ToolResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    // split() gives one piece more than there are newlines, and mid() drops that last piece:
    // "a\nb\n" has two newlines and splits into "a", "b" and "", of which "a" and "b" stay. Empty
    // output gives an empty list, and a last line without its newline is left out, so a test that
    // counts lines notices it.
    QList<QByteArray> lines() const { return out.split('\n').mid(0, out.count('\n')); }
};

// Starts the program directly, with no shell in between, so spaces, brackets, quotes and control
// characters in args arrive unchanged. It blocks until the program ends; a failed start or a
// time-out is recorded as a test failure and returns the default result with exit code -1.
ToolResult runTool(const QStringList& args)
{
    QProcess tool;
    tool.start(QStringLiteral(VANTREL_TOOL), args);
    ToolResult result;
    if (!tool.waitForStarted(30000) || !tool.waitForFinished(60000)) {
        ADD_FAILURE() << "vantrel-tool did not run";
        return result;
    }
    // QProcess::exitCode() means something only after a normal exit, so a crash is turned into -1
    // here.
    result.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    result.out = tool.readAllStandardOutput();
    result.err = tool.readAllStandardError();
    return result;
}

// Each line parsed by Python's json module and written again by it.
QList<QByteArray> pythonRewrite(const QByteArray& jsonLines)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QStringLiteral("import json, sys\n"
                                                       "for line in sys.stdin.read().splitlines():\n"
                                                       "    print(json.dumps(json.loads(line), ensure_ascii=False))\n")});
    if (!python.waitForStarted(30000)) {
        ADD_FAILURE() << "python3 did not start";
        return {};
    }
    python.write(jsonLines);
    // The script reads its input up to the end before it prints, so without closing the channel it
    // would wait on and the 60-second limit below would run out.
    python.closeWriteChannel();
    // A line that json.loads() rejects ends Python with a traceback and a non-zero exit code; the
    // traceback becomes part of the failure message.
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        ADD_FAILURE() << "python3 could not read the output: " << python.readAllStandardError().toStdString();
        return {};
    }
    const QByteArray out = python.readAllStandardOutput();
    return out.split('\n').mid(0, out.count('\n'));
}

// Compares bytes, not only values: the separators ", " and ": ", the key order and the spelling of
// numbers such as 1e-05 must be what json.dumps() itself writes. A line that merely parses is not
// enough.
void expectReadableByPython(const ToolResult& result)
{
    EXPECT_EQ(pythonRewrite(result.out), result.lines());
}

// Pins the exact line for each name. A number too large for an int stops at 2147483647,
// Arabic-Indic digits count as digits ((٠.٥) gives 0.5), and in "a(x)(0.9)" the unreadable first
// bracket leaves the threshold null although a good one follows. {mb} gives flags 6, {m} gives 2
// and {dp} gives 0.
TEST(VantrelToolName, PrintsTheParametersOfEachName)
{
    const struct {
        QString name;
        const char* line;
    } cases[] = {
        {QStringLiteral("plain.png"),
         R"({"name": "plain.png", "threshold": null, "pause": null, "delay": 0.0, "loop": 1, "flags": 0, "reset": false})"},
        {QStringLiteral("boss (0.95) [2] #1500# @3@ {mb}.png"),
         R"({"name": "boss (0.95) [2] #1500# @3@ {mb}.png", "threshold": 0.95, "pause": 2.0, "delay": 1500.0, "loop": 3, "flags": 6, "reset": false})"},
        {QStringLiteral("Reset (0.9).png"),
         R"({"name": "Reset (0.9).png", "threshold": 0.9, "pause": null, "delay": 0.0, "loop": 1, "flags": 0, "reset": true})"},
        {QStringLiteral("x [inf] (1e-5) #2.5#.png"),
         R"({"name": "x [inf] (1e-5) #2.5#.png", "threshold": 1e-05, "pause": Infinity, "delay": 2.5, "loop": 1, "flags": 0, "reset": false})"},
        {QStringLiteral("a(x)(0.9) {dp} @007@.png"),
         R"({"name": "a(x)(0.9) {dp} @007@.png", "threshold": null, "pause": null, "delay": 0.0, "loop": 7, "flags": 0, "reset": false})"},
        {QStringLiteral("@99999999999@.png"),
         R"({"name": "@99999999999@.png", "threshold": null, "pause": null, "delay": 0.0, "loop": 2147483647, "flags": 0, "reset": false})"},
        {QStringLiteral("ボス \"quoted\" back\\slash (٠.٥).png"),
         R"({"name": "ボス \"quoted\" back\\slash (٠.٥).png", "threshold": 0.5, "pause": null, "delay": 0.0, "loop": 1, "flags": 0, "reset": false})"},
        {QStringLiteral("tab\tand\x01" "control.png"),
         R"({"name": "tab\tand\u0001control.png", "threshold": null, "pause": null, "delay": 0.0, "loop": 1, "flags": 0, "reset": false})"},
        // A path counts by its file name.
        {QStringLiteral("folder (0.5)/{m}.png"),
         R"({"name": "folder (0.5)/{m}.png", "threshold": null, "pause": null, "delay": 0.0, "loop": 1, "flags": 2, "reset": false})"},
    };
    QStringList names;
    for (const auto& c : cases) {
        names << c.name;
    }
    // All names go into a single run, so this also checks that the command prints one line for
    // each argument, in argument order.
    const ToolResult result = runTool(QStringList{QStringLiteral("name")} + names);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
    const QList<QByteArray> lines = result.lines();
    // Has to be an ASSERT: the loop below indexes lines by case number and would read past the end
    // if a line were missing.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(lines[static_cast<qsizetype>(i)].toStdString(), cases[i].line);
    }
    expectReadableByPython(result);
}

// Gives each test a temporary folder of its own with freshly written images, whose paths are
// handed to the program. The folder and all that a test adds to it are removed with the fixture.
class VantrelToolCompare : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() makes gtest skip the test body, so no test runs with paths
        // into a folder that does not exist.
        ASSERT_TRUE(dir.isValid());
        // The fixed seed gives the same pixels on every run, so the similarities do not vary
        // between runs.
        cv::RNG rng(42);
        // create() takes rows before columns, hence the height first.
        picture.create(RESIZE_HEIGHT, RESIZE_WIDTH, CV_8UC3);
        rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
        // Blurring makes neighbouring pixels alike. Raw noise would change a lot when scaled, and
        // the test with the larger capture relies on scaling changing little.
        cv::GaussianBlur(picture, picture, cv::Size(21, 21), 0);
        // The same picture under two names, both as lossless PNG, so the decoded pixels are equal.
        // The split image's name has no m flag, which keeps this pair unmasked, and its Japanese
        // letters check that such paths reach the decoder.
        split = write(QStringLiteral("スプリット (0.9).png"), picture);
        sameCapture = write(QStringLiteral("capture.png"), picture);
        black = write(QStringLiteral("black.png"), cv::Mat::zeros(100, 100, CV_8UC3));
        white = write(QStringLiteral("white.jpg"), cv::Mat(77, 123, CV_8UC3, cv::Scalar::all(255)));
    }

    // The extension in name picks the encoder. cv::imwrite() creates no folders, so a name with a
    // subfolder needs that folder made first. The check is an EXPECT because gtest's ASSERT macros
    // cannot be used in a function that returns a value.
    QString write(const QString& name, const cv::Mat& image)
    {
        const QString file = dir.filePath(name);
        EXPECT_TRUE(cv::imwrite(file.toStdString(), image));
        return file;
    }

    // A line that does not parse is reported and gives an empty object, so the lookups that follow
    // find undefined values instead of crashing. Qt's parser refuses Infinity and NaN, so this
    // suits only lines with finite numbers.
    static QJsonObject parse(const QByteArray& line)
    {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        return document.object();
    }

    // Other tests write sizes derived from these two as plain numbers, such as 640 by 480 for
    // twice the size and 160 for half the width; they have to change together.
    static constexpr int RESIZE_WIDTH = 320;
    static constexpr int RESIZE_HEIGHT = 240;
    QTemporaryDir dir;
    cv::Mat picture;
    QString split;
    QString sameCapture;
    QString black;
    QString white;
};

TEST_F(VantrelToolCompare, AllMethodsInOrderWhenNoneIsGiven)
{
    const ToolResult result = runTool({QStringLiteral("compare"), split, sameCapture});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.err.isEmpty());
    const QList<QByteArray> lines = result.lines();
    ASSERT_EQ(lines.size(), 3);
    // The order of methodNames in the compare command, which is the order its lines are printed
    // in.
    const char* const methods[] = {"l2", "histograms", "phash"};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject object = parse(lines[i]);
        // Three keys and no more: with the three lookups below, this rules out an extra member.
        EXPECT_EQ(object.keys().size(), 3);
        EXPECT_EQ(object.value(QStringLiteral("method")).toString(), QLatin1String(methods[i]));
        // Compared as a QJsonValue because toBool() would turn a missing member into false and
        // hide it.
        EXPECT_EQ(object.value(QStringLiteral("masked")), QJsonValue(false));
        EXPECT_NEAR(object.value(QStringLiteral("similarity")).toDouble(), 1.0, 1e-6);
    }
    // For l2 and phash equal pictures must print exactly 1.0. The histogram line is held only to
    // the tolerance above.
    EXPECT_EQ(lines[0], R"({"method": "l2", "masked": false, "similarity": 1.0})");
    EXPECT_EQ(lines[2], R"({"method": "phash", "masked": false, "similarity": 1.0})");
    expectReadableByPython(result);
}

// Covers both spellings of the option, "--method l2" ahead of the paths and "--method=histograms"
// after them.
TEST_F(VantrelToolCompare, OneMethod)
{
    ToolResult result = runTool({QStringLiteral("compare"), QStringLiteral("--method"), QStringLiteral("l2"), black, white});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    // The whole output is compared, so a line from another method would fail the test. Black
    // against white is the largest distance there is, hence 0.0.
    EXPECT_EQ(result.out, QByteArray(R"({"method": "l2", "masked": false, "similarity": 0.0})") + '\n');

    result = runTool({QStringLiteral("compare"), black, white, QStringLiteral("--method=histograms")});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    ASSERT_EQ(result.lines().size(), 1);
    EXPECT_EQ(parse(result.lines()[0]).value(QStringLiteral("method")).toString(), QStringLiteral("histograms"));
    EXPECT_NEAR(parse(result.lines()[0]).value(QStringLiteral("similarity")).toDouble(), 0.0, 1e-6);
}

TEST_F(VantrelToolCompare, CaptureOfAnySizeIsScaledLikeARunCapture)
{
    // Twice the size, scaled bilinearly back down: still very close.
    cv::Mat large;
    // Nearest-neighbour doubling repeats each pixel as a block of 2 by 2, so scaling down again
    // should come close to the picture. The JPEG file adds some loss, which is why the bound below
    // is 0.95 and not 1.
    cv::resize(picture, large, cv::Size(640, 480), 0, 0, cv::INTER_NEAREST);
    const ToolResult result = runTool({QStringLiteral("compare"), split, write(QStringLiteral("large.jpg"), large)});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    ASSERT_EQ(result.lines().size(), 3);
    EXPECT_GT(parse(result.lines()[0]).value(QStringLiteral("similarity")).toDouble(), 0.95);

    // A plain white capture, 123 by 77, with another shape than the split image. No particular
    // similarity is expected, only that it stays within 0 to 1.
    const ToolResult odd = runTool({QStringLiteral("compare"), split, white});
    ASSERT_EQ(odd.exitCode, 0) << odd.err.toStdString();
    for (const QByteArray& line : odd.lines()) {
        const double similarity = parse(line).value(QStringLiteral("similarity")).toDouble();
        EXPECT_GE(similarity, 0.0);
        EXPECT_LE(similarity, 1.0);
    }
}

TEST_F(VantrelToolCompare, MaskedSplitImageIgnoresTransparentPixels)
{
    // Right half transparent in the split image.
    cv::Mat bgra;
    cv::cvtColor(picture, bgra, cv::COLOR_BGR2BGRA);
    std::vector<cv::Mat> channels;
    cv::split(bgra, channels);
    // cvtColor() filled the alpha channel with 255. This clears columns 160 to 319 and leaves the
    // left half opaque.
    channels[3](cv::Rect(160, 0, 160, 240)).setTo(0);
    cv::merge(channels, bgra);
    // The {m} in the name is what turns masking on; an alpha channel alone would not. The file
    // must be a PNG, since a JPEG would lose the alpha.
    const QString maskedSplit = write(QStringLiteral("boss {m}.png"), bgra);

    // The capture: twice the size, the picture on even rows and columns
    // (where nearest-neighbour scaling looks), noise everywhere else and in
    // the whole right half.
    cv::Mat capture(480, 640, CV_8UC3);
    cv::RNG(3).fill(capture, cv::RNG::UNIFORM, 0, 256);
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 160; ++x) {
            // Pixel (10, 20) of the picture lands at (20, 40) of the capture. Only 160 * 240 =
            // 38400 of the capture's 307200 pixels come from the picture, so any scaling that
            // blends neighbours, or any look at the right half, would bring in noise.
            capture.at<cv::Vec3b>(2 * y, 2 * x) = picture.at<cv::Vec3b>(y, x);
        }
    }
    const ToolResult result = runTool({QStringLiteral("compare"), maskedSplit, write(QStringLiteral("noisy.png"), capture)});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    ASSERT_EQ(result.lines().size(), 3);
    // Each method has to come out at 1 despite the noise, so none of them may skip the mask.
    for (const QByteArray& line : result.lines()) {
        const QJsonObject object = parse(line);
        SCOPED_TRACE(line.toStdString());
        EXPECT_EQ(object.value(QStringLiteral("masked")), QJsonValue(true));
        EXPECT_NEAR(object.value(QStringLiteral("similarity")).toDouble(), 1.0, 1e-6);
    }
}

TEST_F(VantrelToolCompare, ErrorsGoToStandardErrorWithStatusTwo)
{
    QFile text(dir.filePath(QStringLiteral("notes.png")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not an image");
    // Closing flushes the text to disk before another process reads it.
    text.close();
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    // The name asks for a mask but JPEG stores no alpha, which leads to the separate message in
    // loadSplitImage().
    const QString noAlpha = write(QStringLiteral("boss {m}.jpg"), picture);
    const QString missing = dir.filePath(QStringLiteral("missing.png"));

    // Each row fails at another point: the option parsing, the number of paths, the split image,
    // then the capture. The last row shows that the name command keeps to the same rule.
    const QStringList cases[] = {
        {QStringLiteral("compare"), QStringLiteral("--method"), QStringLiteral("sobel"), split, sameCapture},
        {QStringLiteral("compare"), split, sameCapture, QStringLiteral("--method")},
        {QStringLiteral("compare"), QStringLiteral("--bogus"), split, sameCapture},
        {QStringLiteral("compare"), split},
        {QStringLiteral("compare"), split, sameCapture, black},
        {QStringLiteral("compare"), missing, sameCapture},
        {QStringLiteral("compare"), split, missing},
        {QStringLiteral("compare"), split, text.fileName()},
        {QStringLiteral("compare"), dir.filePath(QStringLiteral("folder")), sameCapture},
        {QStringLiteral("compare"), noAlpha, sameCapture},
        {QStringLiteral("name")},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const ToolResult result = runTool(args);
        EXPECT_EQ(result.exitCode, 2);
        // Standard output has to stay empty, so that whoever reads the JSON lines never gets half
        // a result along with an error.
        EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
        EXPECT_TRUE(result.err.startsWith("vantrel-tool: ")) << result.err.toStdString();
        EXPECT_TRUE(result.err.endsWith('\n'));
    }
}

// A capture region's error says which part is wrong; numbers at the edge of
// an int never wrap around into a region that seems to fit. The region is
// read before any display is opened.
TEST(VantrelToolCapture, RegionErrorsNameWhatIsWrong)
{
    // The limits are tried one step outside: 1000000000 and -1 for a position, 10001 and 0 for a
    // size. 99999999999 does not fit an int, so it is reported as not being a whole number and not
    // as out of range. 2147483647 does fit, yet adding a width of 10 to it would overflow.
    const struct {
        const char* region;
        const char* says;
    } cases[] = {
        {"2147483647,2147483647,10,10", "X and Y must be 0 to 999999999"},
        {"1000000000,0,10,10", "X and Y must be 0 to 999999999"},
        {"0,-1,10,10", "X and Y must be 0 to 999999999"},
        {"0,0,10001,10", "W and H must be 1 to 10000"},
        {"0,0,10,0", "W and H must be 1 to 10000"},
        {"0,0,2147483647,2147483647", "W and H must be 1 to 10000"},
        {"1,2,3", "expected X,Y,W,H: four whole numbers"},
        {"1,2,3,4,5", "expected X,Y,W,H: four whole numbers"},
        {"0,0,99999999999,10", "expected X,Y,W,H: four whole numbers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.region);
        const ToolResult result = runTool({QStringLiteral("capture"), QStringLiteral("--title"), QStringLiteral("x"),
                                           QStringLiteral("--region"), QString::fromLatin1(c.region),
                                           QStringLiteral("out.png")});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.out.isEmpty());
        // The region is quoted back exactly as it was given, followed by the reason.
        EXPECT_EQ(result.err, QByteArray("vantrel-tool: bad region \"") + c.region + "\": " + c.says + '\n');
    }
}

}  // namespace

// An image above the size limit is refused from its header: the tool says what
// it says of any unreadable image, and its memory never holds the picture.
TEST_F(VantrelToolCompare, ImagesAboveTheSizeLimitAreRefusedWithoutDecoding)
{
    // 144 megapixels in a few kilobytes: 432 MB as a decoded colour image.
    const QByteArray hugePng = uniform_png(12000, 12000);
    // The path is returned while file goes out of scope, which closes and flushes it, so the
    // picture is complete on disk before the program runs.
    const auto writeHuge = [&](const QString& name) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(hugePng);
        return file.fileName();
    };
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("splits")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("resets")));
    // A readable image comes first in the folder, so the refusal has to name the second file and
    // not just the folder.
    write(QStringLiteral("splits/01 a.png"), picture);
    writeHuge(QStringLiteral("splits/02 b.png"));
    write(QStringLiteral("resets/01 a.png"), picture);
    writeHuge(QStringLiteral("resets/reset (0.9) {m}.png"));
    const QString huge = writeHuge(QStringLiteral("huge.png"));
    const QString hugeMasked = writeHuge(QStringLiteral("huge {m}.png"));

    // The two commands report differently: compare fails with status 2 and a message on standard
    // error, while check answers with status 1 and a JSON line on standard output. The masked name
    // matters because loadSplitImage() reads such a file a second time; if that read succeeded,
    // the message would be about a lacking alpha channel.
    const struct {
        QStringList args;
        int exitCode;
        QByteArray out;
        QByteArray err;
    } cases[] = {
        {{QStringLiteral("compare"), split, huge}, 2, {}, "vantrel-tool: compare: cannot read image file: " + huge.toUtf8() + '\n'},
        {{QStringLiteral("compare"), huge, sameCapture}, 2, {}, "vantrel-tool: compare: cannot read image file: " + huge.toUtf8() + '\n'},
        {{QStringLiteral("compare"), hugeMasked, sameCapture},
         2,
         {},
         "vantrel-tool: compare: cannot read image file: " + hugeMasked.toUtf8() + '\n'},
        {{QStringLiteral("check"), dir.filePath(QStringLiteral("splits"))},
         1,
         R"({"ok": false, "error": "imageTypeError", "file": "02 b.png", "message": "\"02 b.png\" is not a valid image file or the full image file path contains a special character."})"
         "\n",
         {}},
        {{QStringLiteral("check"), dir.filePath(QStringLiteral("resets")), QStringLiteral("--reset-key-set")},
         1,
         R"({"ok": false, "error": "imageTypeError", "file": "reset (0.9) {m}.png", "message": "\"reset (0.9) {m}.png\" is not a valid image file or the full image file path contains a special character."})"
         "\n",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const ToolResult result = runTool(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);

#ifndef VANTREL_SANITIZED
        // AddressSanitizer's shadow memory alone is above the figure.
        QList<QByteArray> args;
        for (const QString& arg : c.args)
            args += arg.toUtf8();
        int exitCode = -1;
        // Runs the program again with the same arguments, this time for its peak memory. The exit
        // code is checked once more so that the figure belongs to a run that got as far as the
        // refusal.
        const long peakMiB = peak_memory_mib_of_run(VANTREL_TOOL, args, &exitCode);
        EXPECT_EQ(exitCode, c.exitCode);
        EXPECT_GT(peakMiB, 0);
        // Decoded, the picture would take 12000 * 12000 * 3 bytes, about 412 MiB, so 150 leaves
        // room for the program itself and still shows a decode.
        EXPECT_LT(peakMiB, 150) << "the picture was decoded";
#endif
    }
}

int main(int argc, char** argv)
{
    return runGuiTests(argc, argv);
}
