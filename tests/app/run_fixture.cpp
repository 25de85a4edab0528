/*
 * Readies a window for a run, scripts what its game window shows and records what the captures
 * saw. SetUp() fixes the settings; a test then adds its images, may replace the picture source
 * through play() or mirrorCurrentImage(), and calls run(), which blocks until the run has ended.
 * Meanwhile the test acts from inside the picture function, or from timers that fire when the run
 * processes events: TextWatcher, post() and the failsafe. The notes and the table of grey levels
 * by file name are the state these share.
 */
#include "run_fixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <opencv2/imgcodecs.hpp>

// With the interval of 0 from start() the timer is due whenever events are processed, so poll must
// cope with seeing the same text many times. Whatever poll refers to has to outlive the watcher.
TextWatcher::TextWatcher(std::function<void()> poll)
{
    QObject::connect(&timer_, &QTimer::timeout, std::move(poll));
}

void RunFixture::SetUp()
{
    ASSERT_TRUE(folder.isValid());
    game = windows->addWindow("Game", {0, 0, 64, 48}, {0, 0}, {64, 48});
    WindowFixture::SetUp();
    // A fatal assertion leaves only the function it stands in, so without this check the lines
    // below would go on after a failed base SetUp().
    if (HasFatalFailure())
        return;

    w().chooseWindow(game);
    w().form().widthSpinBox->setValue(64);
    w().form().heightSpinBox->setValue(48);
    // The live view would capture the game between frames and shift the
    // scripted pictures; runs are watched through the run's own captures.
    w().form().liveimageCheckBox->setChecked(false);
    w().liveViewTimer().stop();
    w().form().splitimagefolderLineEdit->setText(folder.path() + QLatin1Char('/'));
    w().form().splitLineEdit->setText(QStringLiteral("f1"));
    w().form().resetLineEdit->setText(QStringLiteral("f2"));
    w().form().pausehotkeyLineEdit->setText(QStringLiteral("f3"));
    // At 0.9 a grey difference of 25 still matches (1 - 25/255 = 0.902) and 26 does not (0.898).
    // Images 40 apart are therefore distinct (0.843).
    w().form().similaritythresholdDoubleSpinBox->setValue(0.9);
    w().form().pauseDoubleSpinBox->setValue(0.0);
    w().form().fpslimitSpinBox->setValue(1000);
    w().form().comparisonmethodComboBox->setCurrentIndex(0);
    w().form().showlivesimilarityCheckBox->setChecked(true);
    w().form().showhighestsimilarityCheckBox->setChecked(true);
    w().form().loopCheckBox->setChecked(false);
    w().form().autostartonresetCheckBox->setChecked(false);
    w().form().custompausetimesCheckBox->setChecked(false);
    w().form().customthresholdsCheckBox->setChecked(false);
    w().form().groupDummySplitsCheckBox->setChecked(false);
    play([](int) { return BACKGROUND; });
}

void RunFixture::addImage(const QString& name, int grey, int alpha)
{
    cv::Mat image;
    if (alpha < 0)
        image = cv::Mat(12, 16, CV_8UC3, cv::Scalar::all(grey));
    else
        image = cv::Mat(12, 16, CV_8UC4, cv::Scalar(grey, grey, grey, alpha));
    std::vector<uchar> bytes;
    ASSERT_TRUE(cv::imencode(".png", image, bytes));
    addFile(name, QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    greys[name] = grey;
}

// WriteOnly truncates, so this also replaces an image in the middle of a run. It enters nothing in
// greys: greyOf() and mirrorCurrentImage() throw for such a name until the test adds its level.
void RunFixture::addFile(const QString& name, const QByteArray& bytes)
{
    QFile file(imagePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void RunFixture::addSubfolder(const QString& name)
{
    ASSERT_TRUE(QDir(folder.path()).mkdir(name));
}

QString RunFixture::imagePath(const QString& name) const
{
    return folder.path() + QLatin1Char('/') + name;
}

// The note is taken before greyAt is called, so it holds what the capture found and not what
// greyAt changes. Notes add up over several runs; runStart tells the runs apart.
void RunFixture::play(std::function<int(int)> greyAt)
{
    windows->setPictureSource(game, [this, greyAt = std::move(greyAt)](int capture) {
        CaptureNote note;
        note.capture = capture;
        note.image = w().runEngine().splitImageNumber();
        note.loop = w().runEngine().loopNumber();
        note.highest = w().runEngine().highestSimilarity();
        note.keys = keyboard->sentKeys().size();
        note.undoEnabled = w().form().undosplitButton->isEnabled();
        note.skipEnabled = w().form().skipsplitButton->isEnabled();
        note.startText = w().form().startsplitterButton->text();
        note.loopLabel = w().form().imageloopLabel->text();
        note.runStart = w().runEngine().runStartTime();
        notes.push_back(note);
        return cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(greyAt(capture)));
    });
}

void RunFixture::mirrorCurrentImage()
{
    play([this](int) {
        const int n = w().runEngine().splitImageNumber();
        if (n < 0 || n >= w().runEngine().splitImageFilenames().size())
            return BACKGROUND;
        return greys.at(w().runEngine().splitImageFilenames().at(n));
    });
}

void RunFixture::post(std::function<void()> action)
{
    // The action waits in the event queue until the current capture and the code around it have
    // returned to event processing.
    QTimer::singleShot(0, qApp, std::move(action));
}

void RunFixture::run()
{
    QTimer failsafe;
    failsafe.setSingleShot(true);
    QObject::connect(&failsafe, &QTimer::timeout, [this] {
        failsafeFired = true;
        // Unchecked before the reset, which would otherwise start another run and keep
        // runSplitter() from returning.
        w().form().autostartonresetCheckBox->setChecked(false);
        w().reset();
    });
    failsafe.start(failsafeMs);
    w().runSplitter();
    EXPECT_FALSE(failsafeFired) << "the run did not end by itself";
}

std::vector<std::pair<int, int>> RunFixture::positions() const
{
    std::vector<std::pair<int, int>> result;
    for (const CaptureNote& note : notes) {
        const std::pair<int, int> position{note.image, note.loop};
        // Only neighbours are merged: (0,1) (0,1) (1,1) (0,1) gives (0,1) (1,1) (0,1), so a return
        // to an earlier position stays visible.
        if (result.empty() || result.back() != position)
            result.push_back(position);
    }
    return result;
}

void RunFixture::expectIdleControls()
{
    EXPECT_EQ(w().form().startsplitterButton->text(), QStringLiteral("Start Auto Splitter"));
    EXPECT_TRUE(w().form().startsplitterButton->isEnabled());
    EXPECT_TRUE(w().form().browseButton->isEnabled());
    EXPECT_FALSE(w().form().resetButton->isEnabled());
    EXPECT_FALSE(w().form().undosplitButton->isEnabled());
    EXPECT_FALSE(w().form().skipsplitButton->isEnabled());
    EXPECT_TRUE(w().form().setsplithotkeyButton->isEnabled());
    EXPECT_TRUE(w().form().setpausehotkeyButton->isEnabled());
    EXPECT_TRUE(w().form().custompausetimesCheckBox->isEnabled());
    EXPECT_TRUE(w().form().customthresholdsCheckBox->isEnabled());
    EXPECT_TRUE(w().form().groupDummySplitsCheckBox->isEnabled());
}
