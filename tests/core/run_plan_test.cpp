// The plan of a run, the offline folder checks and `vantrel-tool check`.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include "file_io.h"
#include "message_texts.h"
#include "run_plan.h"
#include "gui_test_main.h"
#include "special_files.h"

namespace {

using Groups = std::vector<std::vector<int>>;

// Names for a pattern of split images: D a dummy, N an ordinary image.
QStringList namesFor(const std::string& pattern)
{
    // The index keeps the names distinct and in order: "DN" gives "0_split{d}.png" and
    // "1_split.png".
    QStringList names;
    for (size_t i = 0; i < pattern.size(); ++i)
        names << QStringLiteral("%1_split%2.png").arg(i).arg(pattern[i] == 'D' ? QStringLiteral("{d}") : QString());
    return names;
}

// The groups hold positions in the pattern, counted from 0. An empty pattern expects one group
// with nothing in it, not an empty list of groups.
struct GroupCase {
    std::string pattern;
    Groups groups;
};

class SplitGroups : public ::testing::TestWithParam<GroupCase> {};

// Each N closes the group it is in, together with the dummies right before it. Dummies after the
// last N have no image to close them and form a final group: "DNDD" gives {0, 1} and {2, 3}.
TEST_P(SplitGroups, GroupsEndWithANonDummyImageButTheLast)
{
    const QStringList names = namesFor(GetParam().pattern);
    const SplitPlan grouped = build_split_plan(names, true);
    EXPECT_EQ(grouped.split_groups, GetParam().groups);

    std::vector<bool> dummies;
    for (char c : GetParam().pattern)
        dummies.push_back(c == 'D');
    EXPECT_EQ(grouped.dummy_splits_array, dummies);
    // None of these names carries a repeat count, so each image gets 1.
    EXPECT_EQ(grouped.split_image_loop_amount, std::vector<int>(names.size(), 1));

    // Without grouping the list of groups stays empty, while the dummy flags are still filled in
    // from the names.
    const SplitPlan ungrouped = build_split_plan(names, false);
    EXPECT_TRUE(ungrouped.split_groups.empty());
    EXPECT_EQ(ungrouped.dummy_splits_array, dummies);
}

INSTANTIATE_TEST_SUITE_P(PlanTable, SplitGroups,
                         ::testing::Values(GroupCase{"NNN", {{0}, {1}, {2}}},
                                           GroupCase{"DDNNDN", {{0, 1, 2}, {3}, {4, 5}}},
                                           GroupCase{"NDD", {{0}, {1, 2}}},
                                           GroupCase{"DNDD", {{0, 1}, {2, 3}}},
                                           GroupCase{"", {{}}},
                                           GroupCase{"D", {{0}}},
                                           GroupCase{"DDD", {{0, 1, 2}}}),
                         // N a plain image, D a dummy: "DDNNDN".
                         [](const auto& info) {
                             // GoogleTest refuses an empty test name, so the empty pattern needs
                             // one of its own.
                             return info.param.pattern.empty() ? std::string("NoImages") : info.param.pattern;
                         });

TEST(SplitPlan, RepeatCountsAndFlagsComeFromTheNames)
{
    // Dummy together with pause is no flag at all: an ordinary image.
    const QStringList names{"a @3@.png", "b {d}.png", "c {dp}.png", "d @0@.png", "e @x@.png"};
    // Only "@3@" gives a count above 1. A zero count and one that is not a number both fall back
    // to 1, the same as no count at all.
    const SplitPlan plan = build_split_plan(names, false);
    EXPECT_EQ(plan.split_image_loop_amount, (std::vector<int>{3, 1, 1, 1, 1}));
    EXPECT_EQ(plan.dummy_splits_array, (std::vector<bool>{false, true, false, false, false}));
    EXPECT_TRUE(plan.split_groups.empty());
}

TEST(SplitPlan, GroupingRefusesAnyRepeatCountAboveOne)
{
    // The plan is built even though it cannot be run; the refusal comes from check_split_plan. The
    // same plan passes once that check is told grouping is off, so it is the pair of grouping and
    // a count of 2 that is refused.
    const SplitPlan plan = build_split_plan({"a.png", "b @2@.png"}, true);
    ASSERT_TRUE(check_split_plan(plan, true));
    EXPECT_EQ(check_split_plan(plan, true)->kind, StartRefusalKind::DummySplits);
    EXPECT_FALSE(check_split_plan(plan, false));
    EXPECT_FALSE(check_split_plan(build_split_plan({"a {d}.png", "b.png"}, true), true));
}

TEST(FramePacing, FramesKeepToTheGridOfWholePeriods)
{
    // 0.020 s is 1.2 periods of 1/60 s, so the next whole multiple is the second and the sleep is
    // about 0.0133 s. The period has no exact binary form, hence the small tolerance.
    const double period = 1.0 / 60.0;
    // 20 ms after the origin: the next frame is at 1/30 s; 40 ms: at 1/20 s.
    EXPECT_NEAR(frame_sleep_seconds(0.020, period), 1.0 / 30.0 - 0.020, 1e-12);
    // 0.040 s is 2.4 periods, so the third multiple is next and 0.010 s remain.
    EXPECT_NEAR(frame_sleep_seconds(0.040, period), 1.0 / 20.0 - 0.040, 1e-12);
    // On a multiple a full period; at the origin a full period.
    EXPECT_DOUBLE_EQ(frame_sleep_seconds(0.5, 0.25), 0.25);
    // 0.25 and 0.5 are exact in binary, so these cases land precisely on a multiple. The sleep
    // must then be a whole period and not zero, or the same frame time would be served twice.
    EXPECT_DOUBLE_EQ(frame_sleep_seconds(0.0, 0.25), 0.25);
    // A clock that went backwards never gives a negative or endless sleep.
    EXPECT_DOUBLE_EQ(frame_sleep_seconds(-1.0, 0.25), 0.25);
}

// A folder of real image files.
class Folder : public ::testing::Test {
protected:
    // The channel count decides whether there is an alpha channel: 4 has one, 3 and 1 have none.
    // The extension in the name picks the format that is written. A failed ASSERT leaves only this
    // helper; the calling test goes on.
    void image(const QString& name, int channels = 3)
    {
        const cv::Mat picture(6, 8, CV_8UC(channels), cv::Scalar::all(90));
        ASSERT_TRUE(cv::imwrite((dir.path() + QLatin1Char('/') + name).toStdString(), picture));
    }
    // The content does not matter to the callers, only that it is no image. The file is closed
    // when the QFile goes out of scope, so it is complete before a check reads the folder.
    void text(const QString& name)
    {
        QFile file(dir.path() + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not an image");
    }
    // GoogleTest builds a new fixture for each test, so each one starts with an empty folder,
    // which is removed with the fixture.
    QTemporaryDir dir;
};

// The listing filters nothing: the hidden file and the subfolder are in it too. "A.png" comes
// before "a_sub" because a dot sorts before an underscore, and "b.png" comes before "C.png" only
// because case is ignored.
TEST_F(Folder, ListingHoldsEveryEntrySortedWithoutRegardToCase)
{
    image("b.png");
    image("A.png");
    image(".hidden.png");
    image("C.png");
    QDir(dir.path()).mkdir("a_sub");
    EXPECT_EQ(list_split_image_folder(dir.path() + QLatin1Char('/')),
              (QStringList{".hidden.png", "A.png", "a_sub", "b.png", "C.png"}));
}

TEST_F(Folder, ReportsTheFirstRefusalInCheckOrder)
{
    // Two entries are wrong here, "b {m}.png" and "c.txt". The first in listing order is reported,
    // which shows that each entry goes through its checks before the next one is looked at.
    image("a.png");
    image("b {m}.png");  // no alpha
    text("c.txt");
    StartCheckOptions options;
    FolderCheck check = check_split_image_folder(dir.path(), options);
    ASSERT_TRUE(check.refusal);
    EXPECT_EQ(*check.refusal, (StartRefusal{StartRefusalKind::AlphaChannel, "b {m}.png"}));
    EXPECT_EQ(start_refusal_message(*check.refusal), message_texts::alphaChannelError("b {m}.png"));
    EXPECT_EQ(start_refusal_operation(check.refusal->kind), QStringLiteral("alphaChannelError"));
}

TEST_F(Folder, ResetImageLeavesTheSplitImages)
{
    // "preset" contains "reset", and that is enough to make the second file the reset image.
    image("1.png");
    image("2 preset (0.5).png");
    image("3 {d}.png");
    StartCheckOptions options;
    // Without a reset key, a folder with a reset image is refused, as the "resetkey" case further
    // down shows.
    options.reset_key_set = true;
    options.group_dummy_splits = true;
    const FolderCheck check = check_split_image_folder(dir.path(), options);
    ASSERT_FALSE(check.refusal);
    EXPECT_EQ(check.split_names, (QStringList{"1.png", "3 {d}.png"}));
    EXPECT_EQ(check.reset_name, QStringLiteral("2 preset (0.5).png"));
    // The positions count the split images after the reset image has been taken out, so "3
    // {d}.png" is 1 and not 2. It is a dummy with no image after it and gets a group of its own.
    EXPECT_EQ(check.plan.split_groups, (Groups{{0}, {1}}));
}

// Names from an old archive in Latin-1: each byte that is not UTF-8 is part
// of the name, and the files are entries like any other.
const QByteArray NOT_UTF8_NAMES[] = {"01 a.png", "02 b\xFF (0.9).png", "03 notes\xFF.txt", "reset\xFE (0.9).png"};

QByteArray pngBytes()
{
    // The image is encoded in memory because writeFileNamedByBytes takes the content as bytes.
    // EXPECT is used since an ASSERT cannot return from a function that has a return value.
    std::vector<uchar> png;
    EXPECT_TRUE(cv::imencode(".png", cv::Mat(6, 8, CV_8UC3, cv::Scalar::all(90)), png));
    return QByteArray(reinterpret_cast<const char*>(png.data()), static_cast<qsizetype>(png.size()));
}

void writeNotUtf8Folder(const QByteArray& folder, bool withTextFile)
{
    for (const QByteArray& name : NOT_UTF8_NAMES) {
        if (name.endsWith(".txt") && !withTextFile)
            continue;
        ASSERT_TRUE(writeFileNamedByBytes(folder, name, name.endsWith(".txt") ? QByteArray("notes") : pngBytes()));
    }
}

TEST_F(Folder, NamesThatAreNotUtf8AreEntriesLikeAnyOther)
{
    writeNotUtf8Folder(QFile::encodeName(dir.path()), true);
    // NOT_UTF8_NAMES is written in listing order, so it can be compared with the listing directly
    // and its indexes serve for the checks below.
    QStringList names;
    for (const QByteArray& name : NOT_UTF8_NAMES)
        names.append(entry_name_from_bytes(name));
    EXPECT_EQ(list_split_image_folder(dir.path()), names);

    StartCheckOptions options;
    options.reset_key_set = true;
    FolderCheck check = check_split_image_folder(dir.path(), options);
    ASSERT_TRUE(check.refusal);
    EXPECT_EQ(*check.refusal, (StartRefusal{StartRefusalKind::ImageType, names[2]}));
    EXPECT_EQ(start_refusal_message(*check.refusal),
              message_texts::imageTypeError(QStringLiteral("03 notes\uFFFD.txt")));

    // The path goes to the system call as bytes, so that 0xFF stays the single byte the file was
    // named with. With the text file gone, the rest of the folder must pass.
    ASSERT_EQ(::unlink((QFile::encodeName(dir.path()) + "/03 notes\xFF.txt").constData()), 0);
    check = check_split_image_folder(dir.path(), options);
    // The message is evaluated only when the assertion fails, which is just when there is a
    // refusal to dereference.
    ASSERT_FALSE(check.refusal) << start_refusal_message(*check.refusal).toStdString();
    EXPECT_EQ(check.split_names, (QStringList{names[0], names[1]}));
    EXPECT_EQ(check.reset_name, names[3]);
}

// vantrel-tool check, as a runner calls it.
class CheckCommand : public Folder {
protected:
    // Runs the tool on the test's folder and returns the object it printed. Status 0 goes with a
    // plan and 1 with a refusal. The checks here are EXPECTs, so output that is not JSON comes
    // back as an empty object and the caller's own checks fail as well.
    QJsonObject check(const QStringList& options, int expectedStatus)
    {
        QProcess tool;
        tool.start(QStringLiteral(VANTREL_TOOL), QStringList{"check", dir.path()} + options);
        EXPECT_TRUE(tool.waitForFinished(30000));
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(tool.exitCode(), expectedStatus) << tool.readAllStandardError().toStdString();
        const QByteArray out = tool.readAllStandardOutput();
        // A newline at the end, and only one in total, means the JSON is a single line.
        EXPECT_TRUE(out.endsWith('\n'));
        EXPECT_EQ(out.count('\n'), 1);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(out, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << out.toStdString();
        return document.object();
    }
};

TEST_F(CheckCommand, PrintsThePlanOfAFolderThatPasses)
{
    image("01 start (0.95) [1.5].png");
    image("02 {d}.png");
    image("03 #250# {b}.png");
    image("04 Reset (0.8).png");
    image("05 @2@ {p}.png");
    // Both options are needed for this folder to pass: "{p}" requires a pause key and the reset
    // image a reset key.
    const QJsonObject result = check({"--pause-key-set", "--reset-key-set"}, 0);
    // QJsonObject returns its keys sorted, so the expected lists are alphabetical whatever order
    // the tool prints.
    EXPECT_EQ(result.keys(), (QStringList{"groups", "ok", "reset_image", "splits"}));
    EXPECT_TRUE(result["ok"].toBool());
    EXPECT_EQ(result["reset_image"].toString(), QStringLiteral("04 Reset (0.8).png"));
    EXPECT_EQ(result["groups"].toArray(), QJsonArray());
    const QJsonArray splits = result["splits"].toArray();
    // Five files less the reset image; the indexes below skip it, so splits[3] is "05 @2@
    // {p}.png".
    ASSERT_EQ(splits.size(), 4);
    const QJsonObject first = splits[0].toObject();
    EXPECT_EQ(first.keys(), (QStringList{"delay", "flags", "loop", "name", "pause", "threshold"}));
    EXPECT_EQ(first["name"].toString(), QStringLiteral("01 start (0.95) [1.5].png"));
    EXPECT_DOUBLE_EQ(first["threshold"].toDouble(), 0.95);
    EXPECT_DOUBLE_EQ(first["pause"].toDouble(), 1.5);
    // This name has no threshold in parentheses, which is shown as null and not as a default
    // number.
    EXPECT_TRUE(splits[1].toObject()["threshold"].isNull());
    // The flags come out as a number: 1 for {d} here, then 4 for {b} and 8 for {p}.
    EXPECT_EQ(splits[1].toObject()["flags"].toInt(), 1);
    EXPECT_DOUBLE_EQ(splits[2].toObject()["delay"].toDouble(), 250.0);
    EXPECT_EQ(splits[2].toObject()["flags"].toInt(), 4);
    EXPECT_EQ(splits[3].toObject()["loop"].toInt(), 2);
    EXPECT_EQ(splits[3].toObject()["flags"].toInt(), 8);
}

TEST_F(CheckCommand, GroupsDummySplitsWhenAsked)
{
    image("1 {d}.png");
    image("2.png");
    image("3 {d}.png");
    image("4 {d}.png");
    // The ordinary image at 1 closes the first group; the two dummies after it are left over and
    // form the second.
    const QJsonObject result = check({"--group-dummy-splits"}, 0);
    EXPECT_EQ(QJsonDocument(result["groups"].toArray()).toJson(QJsonDocument::Compact), QByteArray("[[0,1],[2,3]]"));
    EXPECT_TRUE(result["reset_image"].isNull());
}

struct RefusalCase {
    const char* label;
    std::vector<std::pair<QString, int>> images;  // name, channels (0: a text file)
    QStringList options;
    const char* operation;
    QString file;  // empty: null
    QString message;
};

// The fixture already descends from testing::Test, so the parameter is added through
// WithParamInterface; TestWithParam would bring in a second Test base.
class CheckRefusals : public CheckCommand, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CheckRefusals, PrintsTheFirstRefusal)
{
    for (const auto& [name, channels] : GetParam().images) {
        if (channels == 0)
            text(name);
        else
            image(name, channels);
    }
    const QJsonObject result = check(GetParam().options, 1);
    EXPECT_EQ(result.keys(), (QStringList{"error", "file", "message", "ok"}));
    EXPECT_FALSE(result["ok"].toBool());
    EXPECT_EQ(result["error"].toString(), QString::fromLatin1(GetParam().operation));
    if (GetParam().file.isEmpty())
        EXPECT_TRUE(result["file"].isNull());
    else
        EXPECT_EQ(result["file"].toString(), GetParam().file);
    EXPECT_EQ(result["message"].toString(), GetParam().message);
}

// In these names (0.9) is a threshold and [1] a pause time, so each custom option refuses the name
// that has only the other one. A threshold of 1.5 counts as none. "RESET" and "preset" are both
// reset images, whatever their case. In the last case the first file has both values and passes,
// and the missing reset key goes unreported because the entry check refuses first.
INSTANTIATE_TEST_SUITE_P(
    StartChecks, CheckRefusals,
    ::testing::Values(
        RefusalCase{"text", {{"a.png", 3}, {"b.txt", 0}}, {}, "imageTypeError", "b.txt",
                    message_texts::imageTypeError("b.txt")},
        RefusalCase{"alpha", {{"a {m}.png", 3}}, {}, "alphaChannelError", "a {m}.png",
                    message_texts::alphaChannelError("a {m}.png")},
        RefusalCase{"grey", {{"a {m}.png", 1}}, {}, "alphaChannelError", "a {m}.png",
                    message_texts::alphaChannelError("a {m}.png")},
        RefusalCase{"pause", {{"a {p}.png", 3}}, {}, "pauseHotkeyError", {}, message_texts::pauseHotkeyError()},
        RefusalCase{"custompause", {{"a (0.9).png", 3}}, {"--custom-pause-times"}, "customPauseError", "a (0.9).png",
                    message_texts::customPauseError("a (0.9).png")},
        RefusalCase{"customthreshold", {{"a [1].png", 3}}, {"--custom-thresholds"}, "customThresholdError",
                    "a [1].png", message_texts::customThresholdError("a [1].png")},
        RefusalCase{"multiple", {{"RESET (0.9).png", 3}, {"preset (0.9).png", 3}}, {"--reset-key-set"},
                    "multipleResetImagesError", {}, message_texts::multipleResetImagesError()},
        RefusalCase{"nothreshold", {{"reset (1.5).png", 3}}, {"--reset-key-set"}, "noResetImageThresholdError", {},
                    message_texts::noResetImageThresholdError()},
        RefusalCase{"resetkey", {{"reset (0.9).png", 3}}, {}, "resetHotkeyError", {},
                    message_texts::resetHotkeyError()},
        RefusalCase{"dummysplits", {{"a @2@.png", 3}}, {"--group-dummy-splits"}, "dummySplitsError", {},
                    message_texts::dummySplitsError()},
        // The reset image passes the per-entry checks like every entry.
        RefusalCase{"resetcustom", {{"a [1] (0.9).png", 3}, {"b reset (0.9).png", 3}}, {"--custom-pause-times"},
                    "customPauseError", "b reset (0.9).png", message_texts::customPauseError("b reset (0.9).png")}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.label); });

TEST_F(CheckCommand, NamesThatAreNotUtf8AreCheckedAndShownWithReplacementCharacters)
{
    // The folder's own name is not UTF-8 either: the argument names it by its bytes.
    const QByteArray folder = QFile::encodeName(dir.path()) + "/old\xE9 splits";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    // printf turns octal 351 into the byte 0xE9, which the shell joins between "/old" and "
    // splits". In the script $0 is the tool and $1 the start of the path. exec replaces the shell
    // with the tool, so the exit code read here is the tool's own.
    const auto checkFolder = [&] {
        QProcess tool;
        // Through the shell: QProcess would pass the argument as text.
        tool.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec \"$0\" check \"$1$(printf '\\351') splits\" --reset-key-set"),
                                               QStringLiteral(VANTREL_TOOL), dir.path() + QStringLiteral("/old")});
        EXPECT_TRUE(tool.waitForFinished(30000));
        const QByteArray out = tool.readAllStandardOutput();
        EXPECT_EQ(out.count('\n'), 1) << tool.readAllStandardError().toStdString();
        return std::pair{tool.exitCode(), QJsonDocument::fromJson(out).object()};
    };

    writeNotUtf8Folder(folder, true);
    // The two names are not const because the second run assigns to them again through std::tie.
    auto [status, result] = checkFolder();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(result["error"].toString(), QStringLiteral("imageTypeError"));
    EXPECT_EQ(result["file"].toString(), QStringLiteral("03 notes\uFFFD.txt"));
    EXPECT_EQ(result["message"].toString(), message_texts::imageTypeError(QStringLiteral("03 notes\uFFFD.txt")));

    ASSERT_EQ(::unlink((folder + "/03 notes\xFF.txt").constData()), 0);
    std::tie(status, result) = checkFolder();
    EXPECT_EQ(status, 0);
    const QJsonArray splits = result["splits"].toArray();
    ASSERT_EQ(splits.size(), 2);
    EXPECT_EQ(splits[0].toObject()["name"].toString(), QStringLiteral("01 a.png"));
    // The odd byte is replaced only as a character in the name; the threshold after it is still
    // read as 0.9.
    EXPECT_EQ(splits[1].toObject()["name"].toString(), QStringLiteral("02 b\uFFFD (0.9).png"));
    EXPECT_DOUBLE_EQ(splits[1].toObject()["threshold"].toDouble(), 0.9);
    EXPECT_EQ(result["reset_image"].toString(), QStringLiteral("reset\uFFFD (0.9).png"));
}

// A folder that does not exist is a refusal like the others, with status 1 and JSON on standard
// output, not a usage error.
TEST_F(CheckCommand, MissingFolderIsRefused)
{
    QProcess tool;
    tool.start(QStringLiteral(VANTREL_TOOL), {"check", dir.path() + "/missing"});
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 1);
    const QJsonObject result = QJsonDocument::fromJson(tool.readAllStandardOutput()).object();
    EXPECT_EQ(result["error"].toString(), QStringLiteral("splitImageDirectoryNotFoundError"));
    EXPECT_EQ(result["message"].toString(), message_texts::splitImageDirectoryNotFoundError());
}

TEST_F(CheckCommand, UsageErrorsGoToStandardError)
{
    // In turn: no folder, an unknown option, and one folder too many. Status 2 and an empty
    // standard output let a caller tell a wrong call from a refused folder.
    for (const QStringList& args : {QStringList{"check"}, QStringList{"check", dir.path(), "--bogus"},
                                    QStringList{"check", dir.path(), dir.path()}}) {
        QProcess tool;
        tool.start(QStringLiteral(VANTREL_TOOL), args);
        ASSERT_TRUE(tool.waitForFinished(30000));
        EXPECT_EQ(tool.exitCode(), 2) << args.join(' ').toStdString();
        EXPECT_TRUE(tool.readAllStandardOutput().isEmpty());
        EXPECT_TRUE(tool.readAllStandardError().startsWith("vantrel-tool: "));
    }
}

}  // namespace

int main(int argc, char** argv) { return runGuiTests(argc, argv); }
