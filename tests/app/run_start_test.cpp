// Starting a run: each refusal of the start checks with its message, in the
// checks' order, and what a run that starts sets up.
#include <QDir>
#include <QFile>
#include <sys/stat.h>
#include <thread>
#include <opencv2/imgcodecs.hpp>

#include "file_io.h"
#include "message_texts.h"
#include "run_fixture.h"
#include "window_test_main.h"
#include "special_files.h"
#include "huge_images.h"

namespace {

// One row of the refusal table. The arrange step breaks a start condition in a folder that already
// holds a.png, and message is the one text the dialog must then show. The label becomes part of
// the test's name, so it must be unique and hold only letters and digits.
struct StartCase {
    const char* label;
    // Takes the fixture as an argument because the rows are built before any test's fixture
    // exists, so a lambda has nothing to capture.
    std::function<void(RunFixture&)> arrange;
    QString message;
};

class StartRefusals : public RunFixture, public ::testing::WithParamInterface<StartCase> {};

// Starts from a setup with one plain image, lets the row spoil it, then runs. Besides the message,
// the test checks that no key was sent, no window was captured and the controls are back in their
// idle state.
TEST_P(StartRefusals, ShowTheirMessageAndChangeNothing)
{
    // Added before the row's own step, because rows rely on it: the custom pause and threshold
    // rows expect a.png to be the entry named, and one row removes it again.
    addImage("a.png", 0);
    GetParam().arrange(*this);
    run();
    // Exactly one dialog means the checks stop at the first refusal, even in rows that break two
    // conditions. This has to be an ASSERT, since the next line reads element 0.
    ASSERT_EQ(modals.texts().size(), 1u);
    EXPECT_EQ(modals.texts()[0], GetParam().message);
    EXPECT_TRUE(keys().empty());
    EXPECT_EQ(windows->captureCount(), 0);
    expectIdleControls();
}

// Writes an image with a single channel, so it has neither colour nor alpha. A failed ASSERT in
// this helper or the next one leaves only the helper, and the calling test goes on with its
// failure recorded.
void greyImage(RunFixture& f, const QString& name)
{
    // cv::Mat takes rows before columns, so this image is 16 wide and 12 high.
    const cv::Mat grey(12, 16, CV_8UC1, cv::Scalar(7));
    ASSERT_TRUE(cv::imwrite(f.imagePath(name).toStdString(), grey));
}

// A file whose name is given by its bytes, such as a Latin-1 name from an old
// archive; `grey` < 0 writes a text file.
void addFileNamedByBytes(RunFixture& f, const QByteArray& name, int grey)
{
    QByteArray content = "split notes";
    if (grey >= 0) {
        std::vector<uchar> png;
        // Encoding to memory keeps OpenCV away from the file name, which is then written byte for
        // byte below. Scalar::all fills the three channels; a plain Scalar(grey) would set only
        // the first.
        ASSERT_TRUE(cv::imencode(".png", cv::Mat(12, 16, CV_8UC3, cv::Scalar::all(grey)), png));
        // This QByteArray constructor copies the data, which it must, as the png vector ends with
        // this block while content is used after it.
        content = QByteArray(reinterpret_cast<const char*>(png.data()), static_cast<qsizetype>(png.size()));
        // Keyed by the decoded form of the name, the same form in which the run engine lists its
        // images, so a test can look up the grey of a listed image.
        f.greys[entry_name_from_bytes(name)] = grey;
    }
    ASSERT_TRUE(writeFileNamedByBytes(f.folder.path(), name, content));
}

// Rows in the first part break one condition each. Rows in the second part break two, or depend on
// the sequence of the entries, and expect the message of whichever check comes first. Moving a
// check in the start code should therefore make one of those later rows fail.
INSTANTIATE_TEST_SUITE_P(
    Checks, StartRefusals,
    ::testing::Values(
        StartCase{"NoFolder",
                  [](RunFixture& f) { f.w().form().splitimagefolderLineEdit->setText("No Folder Selected"); },
                  message_texts::splitImageDirectoryError()},
        StartCase{"FolderGone",
                  [](RunFixture& f) {
                      // A path that was never created, so it gets past the check for the "No
                      // Folder Selected" text and fails only when the folder is looked up.
                      f.w().form().splitimagefolderLineEdit->setText(f.folder.path() + "/gone/");
                  },
                  message_texts::splitImageDirectoryNotFoundError()},
        StartCase{"NoWindow", [](RunFixture& f) { f.w().chooseWindow(0); }, message_texts::regionError()},
        StartCase{"WindowClosed", [](RunFixture& f) { f.windows->closeWindow(f.game); },
                  message_texts::regionError()},
        StartCase{"WindowWithoutTitle", [](RunFixture& f) { f.windows->setTitle(f.game, ""); },
                  message_texts::regionError()},
        StartCase{"TextFile", [](RunFixture& f) { f.addFile("notes.txt", "split notes"); },
                  message_texts::imageTypeError("notes.txt")},
        StartCase{"EmptyFile", [](RunFixture& f) { f.addFile("b.png", ""); }, message_texts::imageTypeError("b.png")},
        StartCase{"Subfolder", [](RunFixture& f) { f.addSubfolder("old splits"); },
                  message_texts::imageTypeError("old splits")},
        StartCase{"TextFileNamedInLatin1", [](RunFixture& f) { addFileNamedByBytes(f, "notes\xFF.txt", -1); },
                  message_texts::imageTypeError(QStringLiteral("notes\uFFFD.txt"))},
        // 144 megapixels: refused from the header, whatever the flags.
        StartCase{"ImageAboveTheSizeLimit", [](RunFixture& f) { f.addFile("b.png", uniform_png(12000, 12000)); },
                  message_texts::imageTypeError("b.png")},
        StartCase{"MaskedImageAboveTheSizeLimit",
                  [](RunFixture& f) { f.addFile("b {m}.png", uniform_png(12000, 12000)); },
                  message_texts::imageTypeError("b {m}.png")},
        StartCase{"ResetImageAboveTheSizeLimit",
                  [](RunFixture& f) { f.addFile("reset (0.9).png", uniform_png(12000, 12000)); },
                  message_texts::imageTypeError("reset (0.9).png")},
        StartCase{"MaskWithoutAlpha", [](RunFixture& f) { f.addImage("b {m}.png", 50); },
                  message_texts::alphaChannelError("b {m}.png")},
        StartCase{"MaskOnGreyImage", [](RunFixture& f) { greyImage(f, "b {m}.png"); },
                  message_texts::alphaChannelError("b {m}.png")},
        StartCase{"PauseFlagWithoutPauseKey",
                  [](RunFixture& f) {
                      // The missing pause key matters only because an image asks for it: a.png
                      // alone, without {p}, would not bring up this refusal.
                      f.addImage("b {p}.png", 50);
                      f.w().form().pausehotkeyLineEdit->clear();
                  },
                  message_texts::pauseHotkeyError()},
        StartCase{"CustomPauseMissing",
                  [](RunFixture& f) {
                      // b has its own pause time of 2 and a.png has none, so with the box ticked
                      // the message must name a.png.
                      f.addImage("b [2].png", 50);
                      f.w().form().custompausetimesCheckBox->setChecked(true);
                  },
                  message_texts::customPauseError("a.png")},
        StartCase{"CustomThresholdMissing",
                  [](RunFixture& f) {
                      // As with the pause times: b carries 0.9, a.png carries no threshold and is
                      // the one named.
                      f.addImage("b (0.9).png", 50);
                      f.w().form().customthresholdsCheckBox->setChecked(true);
                  },
                  message_texts::customThresholdError("a.png")},
        StartCase{"SplitKeyEmpty", [](RunFixture& f) { f.w().form().splitLineEdit->clear(); },
                  message_texts::splitHotkeyError()},
        StartCase{"TwoResetImages",
                  [](RunFixture& f) {
                      // Both names count as reset images, so the word is matched in any case and
                      // also inside a longer word such as "preset". Both have valid thresholds,
                      // which leaves their number as the only fault.
                      f.addImage("RESET (0.9).png", 200);
                      f.addImage("preset (0.9).png", 150);
                  },
                  message_texts::multipleResetImagesError()},
        StartCase{"ResetImageWithoutThreshold", [](RunFixture& f) { f.addImage("reset.png", 200); },
                  message_texts::noResetImageThresholdError()},
        StartCase{"ResetThresholdOutOfRange", [](RunFixture& f) { f.addImage("reset (1.5).png", 200); },
                  message_texts::noResetImageThresholdError()},
        StartCase{"ResetKeyEmpty",
                  [](RunFixture& f) {
                      // The valid threshold lets the image pass the check that comes before the
                      // one for the reset key.
                      f.addImage("reset (0.9).png", 200);
                      f.w().form().resetLineEdit->clear();
                  },
                  message_texts::resetHotkeyError()},
        StartCase{"GroupingWithRepeats",
                  [](RunFixture& f) {
                      // Repeats (@2@) and grouping are each accepted alone; only the two together
                      // are refused.
                      f.addImage("b @2@.png", 50);
                      f.w().form().groupDummySplitsCheckBox->setChecked(true);
                  },
                  message_texts::dummySplitsError()},
        // The order of the checks.
        StartCase{"UnreadableImageBeforeEmptySplitKey",
                  [](RunFixture& f) {
                      // The bytes are no image and the split key is empty too. The image message
                      // wins, so the entries are checked before the split key.
                      f.addFile("b.png", "broken");
                      f.w().form().splitLineEdit->clear();
                  },
                  message_texts::imageTypeError("b.png")},
        StartCase{"FolderBeforeWindow",
                  [](RunFixture& f) {
                      f.w().form().splitimagefolderLineEdit->setText(f.folder.path() + "/gone/");
                      f.windows->closeWindow(f.game);
                  },
                  message_texts::splitImageDirectoryNotFoundError()},
        StartCase{"WindowBeforeImages",
                  [](RunFixture& f) {
                      f.addFile("b.png", "broken");
                      f.w().chooseWindow(0);
                  },
                  message_texts::regionError()},
        StartCase{"EntriesInCaseInsensitiveNameOrder",
                  [](RunFixture& f) {
                      // In plain byte order "B.png" would come first, as 'B' is below 'b', and the
                      // broken file would be reported. Ignoring case, the third step compares a
                      // space with a dot, and the space is lower, so the missing alpha channel is
                      // found first.
                      f.addFile("B.png", "broken");
                      // Without regard to case "b {m}.png" comes before "B.png".
                      f.addImage("b {m}.png", 50);
                  },
                  message_texts::alphaChannelError("b {m}.png")},
        StartCase{"ResetImagePassesTheEntryChecks",
                  [](RunFixture& f) {
                      // a.png has no pause time and would be named first. Its replacement "a
                      // [1].png" has one, which leaves the reset image as the only entry without a
                      // pause time and shows that it is not exempt.
                      QFile::remove(f.imagePath("a.png"));
                      f.addImage("a [1].png", 0);
                      f.addImage("reset (0.9).png", 200);
                      f.w().form().custompausetimesCheckBox->setChecked(true);
                  },
                  message_texts::customPauseError("reset (0.9).png")},
        StartCase{"ResetImageWithPauseFlag",
                  [](RunFixture& f) {
                      f.addImage("reset (0.9) {p}.png", 200);
                      f.w().form().pausehotkeyLineEdit->clear();
                  },
                  message_texts::pauseHotkeyError()},
        StartCase{"ThresholdBeforeResetKey",
                  [](RunFixture& f) {
                      // Both the threshold and the reset key are missing; the threshold is asked
                      // for first.
                      f.addImage("reset.png", 200);
                      f.w().form().resetLineEdit->clear();
                  },
                  message_texts::noResetImageThresholdError()},
        StartCase{"MultipleResetImagesBeforeGrouping",
                  [](RunFixture& f) {
                      // Each reset image has a valid threshold, and "b @2@.png" with grouping
                      // would be refused by itself. The number of reset images is reported before
                      // that conflict.
                      f.addImage("reset 1 (0.9).png", 200);
                      f.addImage("reset 2 (0.9).png", 150);
                      f.addImage("b @2@.png", 50);
                      f.w().form().groupDummySplitsCheckBox->setChecked(true);
                  },
                  message_texts::multipleResetImagesError()}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.label); });

using RunStart = RunFixture;

// The reset image is not a split image, so the plan is empty. The run still starts, loads the
// reset image and ends without a key press.
TEST_F(RunStart, FolderWithOnlyTheResetImageStartsAndEndsAtOnce)
{
    addImage("reset (0.9).png", 200);
    bool sawRunning = false;
    // The running state is over by the time run() returns, so it has to be caught on the way. The
    // |= keeps the flag set once the text has been seen, whatever later calls find.
    TextWatcher watcher([&] { sawRunning |= w().form().startsplitterButton->text() == QStringLiteral("Running.."); });
    watcher.start();
    run();
    EXPECT_TRUE(sawRunning);
    EXPECT_TRUE(modals.texts().isEmpty());
    EXPECT_TRUE(keys().empty());
    EXPECT_EQ(w().runEngine().numberOfSplitImages(), 0);
    EXPECT_TRUE(w().runEngine().splitImageFilenames().isEmpty());
    EXPECT_FALSE(w().runEngine().resetImage().empty());
    expectIdleControls();
}

// A folder without images is not refused: no dialog appears, and the run ends before its first
// capture.
TEST_F(RunStart, EmptyFolderStartsAndEndsAtOnce)
{
    QFile::remove(imagePath("a.png"));
    run();
    EXPECT_TRUE(modals.texts().isEmpty());
    EXPECT_TRUE(keys().empty());
    EXPECT_EQ(windows->captureCount(), 0);
    expectIdleControls();
}

TEST_F(RunStart, SplitImagesWhoseNamesAreNotUtf8AreSplitOnLikeAnyOther)
{
    addFileNamedByBytes(*this, "01 a.png", 0);
    // The bytes FF and FE occur in no valid UTF-8 text, so these names cannot pass through an
    // ordinary decoding unchanged.
    addFileNamedByBytes(*this, "02 b\xFF (0.9).png", 50);
    addFileNamedByBytes(*this, "reset\xFE (0.9).png", 200);
    // Each capture shows the current image and notes the name the window shows.
    QStringList shownNames;
    play([&](int) {
        const QString shown = w().form().currentsplitimagefileLabel->text();
        // A name is added only when it differs from the last one, so several captures of the same
        // image give one entry.
        if (shownNames.isEmpty() || shownNames.back() != shown)
            shownNames.append(shown);
        const int n = w().runEngine().splitImageNumber();
        // The number can lie outside the list while no image is current, and at() needs a valid
        // index, so such captures show the background.
        return n >= 0 && n < w().runEngine().splitImageFilenames().size() ? greyOf(w().runEngine().splitImageFilenames().at(n)) : BACKGROUND;
    });
    run();
    EXPECT_TRUE(modals.texts().isEmpty()) << modals.texts().join(' ').toStdString();
    // One split key for each of the two images. The reset image's grey of 200 is never shown, so
    // no reset key may appear.
    EXPECT_EQ(keys(), (std::vector<std::string>{"f1", "f1"}));
    EXPECT_EQ(w().runEngine().splitImageFilenames(),
              (QStringList{QStringLiteral("01 a.png"), entry_name_from_bytes("02 b\xFF (0.9).png")}));
    EXPECT_FALSE(w().runEngine().resetImage().empty());
    EXPECT_EQ(w().runEngine().resetImageThreshold(), 0.9);
    // The label shows the replacement character U+FFFD for the bad byte, while the engine's list
    // keeps the form made from the bytes, which still leads to the file.
    EXPECT_EQ(shownNames, (QStringList{QStringLiteral("01 a.png"), QStringLiteral("02 b\uFFFD (0.9).png")}));
}

// The folder's own name from an old archive: found and read by its bytes.
TEST_F(RunStart, AFolderWhoseNameIsNotUtf8StartsARun)
{
    // The byte escapes end where intended because neither 't' nor the closing quote is a
    // hexadecimal digit; a letter from a to f there would be read as part of the escape.
    const QByteArray folderBytes = QFile::encodeName(folder.path()) + "/splits \xE9t\xE9";
    // The system call takes the raw bytes, so the folder gets exactly this name with no text
    // conversion in between.
    ASSERT_EQ(::mkdir(folderBytes.constData(), 0755), 0);
    const QString directory = entry_name_from_bytes(folderBytes) + QLatin1Char('/');
    std::vector<uchar> png;
    ASSERT_TRUE(cv::imencode(".png", cv::Mat(12, 16, CV_8UC3, cv::Scalar::all(0)), png));
    ASSERT_TRUE(writeFileNamedByBytes(folderBytes, "01 a.png",
                                      QByteArray(reinterpret_cast<const char*>(png.data()),
                                                 static_cast<qsizetype>(png.size()))));
    w().form().splitimagefolderLineEdit->setText(directory);
    w().form().splitimagefolderLineEdit->setText(directory);
    // Each capture has grey 0, the grey of the only image, so the run splits once and ends.
    play([](int) { return 0; });
    run();
    EXPECT_TRUE(modals.texts().isEmpty()) << modals.texts().join(' ').toStdString();
    EXPECT_EQ(keys(), (std::vector<std::string>{"f1"}));
}

TEST_F(RunStart, BuildsThePlanAndTheResetImage)
{
    addImage("1 {d}.png", 0);
    addImage("2.png", 50);
    // Sorts into the middle of the list and is a reset image through "preset". Once it is taken
    // out, images 4 and 5 move up to indexes 2 and 3. Its name supplies the threshold 0.75, the
    // pause 0.5 and the mask flag.
    addImage("3 preset (0.75) [0.5] {m}.png", 200, 255);
    addImage("4 {d}.png", 100);
    addImage("5 {d}.png", 150);
    w().form().groupDummySplitsCheckBox->setChecked(true);
    // End the run at its first frame.
    play([this](int) {
        post([this] { w().form().resetButton->click(); });
        return BACKGROUND;
    });
    run();
    EXPECT_EQ(w().runEngine().splitImageFilenames(), (QStringList{"1 {d}.png", "2.png", "4 {d}.png", "5 {d}.png"}));
    EXPECT_EQ(w().runEngine().numberOfSplitImages(), 4);
    // A group runs up to and including the next image without {d}: image 1 is a dummy and 2 is
    // not, giving {0, 1}. Images 4 and 5 are both dummies, so the last group is closed by the end
    // of the list.
    EXPECT_EQ(w().runEngine().splitGroups(), (std::vector<std::vector<int>>{{0, 1}, {2, 3}}));
    EXPECT_EQ(w().runEngine().dummySplits(), (std::vector<bool>{true, false, true, true}));
    // A name without an @n@ part counts as one loop.
    EXPECT_EQ(w().runEngine().splitImageLoopAmount(), (std::vector<int>{1, 1, 1, 1}));
    // Checked with ASSERT because the next line dereferences the optional value.
    ASSERT_TRUE(w().runEngine().resetImageThreshold());
    EXPECT_EQ(*w().runEngine().resetImageThreshold(), 0.75);
    EXPECT_EQ(w().runEngine().resetImagePauseTime(), 0.5);
    // The reset image and its mask are both held at the comparison size, 320 wide and 240 high;
    // the mask has a single channel.
    EXPECT_EQ(w().runEngine().resetImage().size(), cv::Size(320, 240));
    EXPECT_EQ(w().runEngine().resetMask().size(), cv::Size(320, 240));
    EXPECT_EQ(w().runEngine().resetMask().type(), CV_8UC1);
    EXPECT_TRUE(modals.texts().isEmpty());
    expectIdleControls();
}

TEST_F(RunStart, ControlsSwitchToTheRunningStateAndBack)
{
    addImage("b.png", 50);
    std::vector<bool> states;
    play([this, &states](int) {
        // Read inside the capture callback, since the controls are idle again once run() returns.
        // The order here must match the expected list below.
        states = {w().form().startsplitterButton->text() == QStringLiteral("Running.."),
                  w().form().startsplitterButton->isEnabled(),
                  w().form().browseButton->isEnabled(),
                  w().form().resetButton->isEnabled(),
                  w().form().setsplithotkeyButton->isEnabled(),
                  w().form().setresethotkeyButton->isEnabled(),
                  w().form().setskipsplithotkeyButton->isEnabled(),
                  w().form().setundosplithotkeyButton->isEnabled(),
                  w().form().setpausehotkeyButton->isEnabled(),
                  w().form().custompausetimesCheckBox->isEnabled(),
                  w().form().customthresholdsCheckBox->isEnabled(),
                  w().form().groupDummySplitsCheckBox->isEnabled(),
                  w().form().loopCheckBox->isEnabled(),
                  w().form().similaritythresholdDoubleSpinBox->isEnabled(),
                  w().form().comparisonmethodComboBox->isEnabled()};
        post([this] { w().form().resetButton->click(); });
        return BACKGROUND;
    });
    run();
    // While running, only the reset button, the loop box, the threshold box and the comparison
    // method stay usable. The start, browse and hotkey buttons and the other three check boxes are
    // locked.
    EXPECT_EQ(states, (std::vector<bool>{true, false, false, true, false, false, false, false, false, false, false,
                                         false, true, true, true}));
    expectIdleControls();
    // After the run the image labels hold a single space, not an empty text.
    EXPECT_EQ(w().form().imageloopLabel->text(), QStringLiteral("Image Loop #:"));
    EXPECT_EQ(w().form().currentsplitimagefileLabel->text(), QStringLiteral(" "));
    EXPECT_EQ(w().form().livesimilarityLabel->text(), QStringLiteral(" "));
    EXPECT_EQ(w().form().highestsimilarityLabel->text(), QStringLiteral(" "));
    EXPECT_EQ(w().form().currentSplitImage->text(), QStringLiteral(" "));
}

TEST_F(RunStart, SplitKeyStartRequestStartsARunWithTheChecks)
{
    addImage("a.png", 0);
    w().form().splitLineEdit->clear();
    // The request comes from another thread, as a caller outside the window's thread would make
    // it. Joining first ensures it has been made before this thread handles its events.
    std::thread([this] { w().startSplitter(); }).join();
    QCoreApplication::processEvents();  // the queued request runs the start checks
    ASSERT_EQ(modals.texts().size(), 1u);
    EXPECT_EQ(modals.texts()[0], message_texts::splitHotkeyError());

    // While Start is disabled (a hotkey being assigned) the request is dropped.
    w().form().splitLineEdit->setText("f1");
    w().form().startsplitterButton->setEnabled(false);
    std::thread([this] { w().startSplitter(); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(windows->captureCount(), 0);
    w().form().startsplitterButton->setEnabled(true);

    // Two requests taken up one after the other start one run, which the
    // first split ends.
    mirrorCurrentImage();
    // Both requests are made while this thread waits in join(), so neither can be taken up before
    // the other has been made.
    std::thread([this] {
        w().startSplitter();
        w().startSplitter();
    }).join();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // The folder holds one image, so one run sends one key. A second run would add another "f1".
    EXPECT_EQ(keys(), (std::vector<std::string>{"f1"}));
    // Still the one dialog from the first part: neither the dropped request nor the later two
    // added a message.
    EXPECT_EQ(modals.texts().size(), 1u);
}

}  // namespace

int main(int argc, char** argv) { return runWindowTests(argc, argv); }
