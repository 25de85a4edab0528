// The checks that Take Screenshot, Max FPS and a run's start share, in their
// order, and what Max FPS needs of the folder.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "capture_actions.h"

namespace {

// What the checks were given and which of them ran.
struct ReadyCase {
    const char* name;
    // NoneChosen and Empty are different inputs: the first leaves the optional without a value,
    // the second holds an empty string, and each has its own refusal.
    enum class Folder { NoneChosen, Empty, Missing, There } folder;
    bool entriesPass;  // the action's entries check, when it has one
    bool windowOpen;
    // The refusal expected from the call with both callbacks; no value means that every check
    // passes.
    std::optional<StartRefusalKind> refusal;
    // This and windowAsked are the expected calls, so a case also fails when a check runs after an
    // earlier one has already refused.
    bool entriesAsked;
    bool windowAsked;
};

class CaptureReady : public ::testing::TestWithParam<ReadyCase> {};

TEST_P(CaptureReady, RefusesAtTheFirstFailedCheck)
{
    const ReadyCase& c = GetParam();
    QTemporaryDir dir;
    // An ASSERT, because the Missing and There paths below are built from this folder.
    ASSERT_TRUE(dir.isValid());
    // NoneChosen needs no branch below: the optional simply stays without a value.
    std::optional<QString> folder;
    if (c.folder == ReadyCase::Folder::Empty)
        folder = QString();
    else if (c.folder == ReadyCase::Folder::Missing)
        folder = dir.path() + QStringLiteral("/gone");
    else if (c.folder == ReadyCase::Folder::There)
        folder = dir.path();

    bool entriesAsked = false;
    bool windowAsked = false;
    const std::optional<StartRefusal> refusal = check_capture_ready(
        folder,
        [&] {
            windowAsked = true;
            // The order has to be checked inside the callback; after the call the two flags would
            // show that both ran, but not which came first.
            EXPECT_TRUE(entriesAsked) << "the entries are checked before the window";
            return c.windowOpen;
        },
        [&]() -> std::optional<StartRefusal> {
            entriesAsked = true;
            if (c.entriesPass)
                return std::nullopt;
            // The name is arbitrary, since only the kind is compared below; no such file is put in
            // the folder.
            return StartRefusal{StartRefusalKind::ImageType, QStringLiteral("notes.txt")};
        });

    EXPECT_EQ(refusal ? std::optional(refusal->kind) : std::nullopt, c.refusal);
    EXPECT_EQ(entriesAsked, c.entriesAsked);
    EXPECT_EQ(windowAsked, c.windowAsked);

    // Without an entries check (Take Screenshot, a run's start) the window
    // follows the folder at once.
    const std::optional<StartRefusal> plain = check_capture_ready(folder, [&] { return c.windowOpen; });
    const bool folderRefused = c.folder != ReadyCase::Folder::There;
    // In EntriesBeforeTheWindow the first call refuses with ImageType, while this one has no
    // entries to ask about and refuses because the window is closed.
    EXPECT_EQ(plain.has_value(), folderRefused || !c.windowOpen);
    // Folder refusals had their kind compared above; what is left must come from the window.
    if (plain && !folderRefused) {
        EXPECT_EQ(plain->kind, StartRefusalKind::Region);
    }
}

using F = ReadyCase::Folder;
using K = StartRefusalKind;

// The inputs are chosen so that the refusal tells which check made it. FolderGone would pass the
// entries and the window, so its refusal comes from the folder alone; EntriesBeforeTheWindow fails
// both later checks, so ImageType shows that the entries win. The names become part of the test
// names, so they must be unique and hold only characters that GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(
    Checks, CaptureReady,
    ::testing::Values(ReadyCase{"NoFolderChosen", F::NoneChosen, false, false, K::SplitImageDirectory, false, false},
                      ReadyCase{"EmptyFolderText", F::Empty, false, false, K::SplitImageDirectoryNotFound, false, false},
                      ReadyCase{"FolderGone", F::Missing, true, true, K::SplitImageDirectoryNotFound, false, false},
                      ReadyCase{"EntriesBeforeTheWindow", F::There, false, false, K::ImageType, true, false},
                      ReadyCase{"WindowClosed", F::There, true, false, K::Region, true, true},
                      ReadyCase{"Ready", F::There, true, true, std::nullopt, true, true}),
    [](const ::testing::TestParamInfo<ReadyCase>& info) { return std::string(info.param.name); });

TEST(MaxFpsEntries, EveryEntryReadsAsAnImageAndTheFirstIsTheReference)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The trailing slash lets file names be appended directly below.
    const QString folder = dir.path() + QLatin1Char('/');
    // Filled beforehand, so the empty folder also shows that an old reference is cleared and not
    // just left alone.
    std::optional<QString> first = QStringLiteral("left over");
    EXPECT_EQ(check_entries_are_images(folder, first), std::nullopt);
    EXPECT_EQ(first, std::nullopt) << "an empty folder has no reference";

    const cv::Mat picture(24, 32, CV_8UC3, cv::Scalar(10, 20, 30));
    // b.png is written before A.png, so the order of writing cannot give the expected reference.
    ASSERT_TRUE(cv::imwrite((folder + QStringLiteral("b.png")).toStdString(), picture));
    ASSERT_TRUE(cv::imwrite((folder + QStringLiteral("A.png")).toStdString(), picture));
    EXPECT_EQ(check_entries_are_images(folder, first), std::nullopt);
    EXPECT_EQ(first, QStringLiteral("A.png")) << "the listing's order, without regard to case";

    QFile text(folder + QStringLiteral("c.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("notes");
    // Closing flushes the text to disk before the folder is read again.
    text.close();
    // One entry that is no image is enough to refuse, even after two good ones, and the refusal
    // carries the bare file name without the folder.
    EXPECT_EQ(check_entries_are_images(folder, first), (StartRefusal{StartRefusalKind::ImageType, "c.txt"}));
}

}  // namespace
