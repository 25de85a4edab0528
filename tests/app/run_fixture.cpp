#include "run_fixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <opencv2/imgcodecs.hpp>

TextWatcher::TextWatcher(std::function<void()> poll)
{
    QObject::connect(&timer_, &QTimer::timeout, std::move(poll));
}

void RunFixture::SetUp()
{
    ASSERT_TRUE(folder.isValid());
    game = windows->addWindow("Game", {0, 0, 64, 48}, {0, 0}, {64, 48});
    WindowFixture::SetUp();
    if (HasFatalFailure())
        return;

    w().hwnd = game;
    w().hwnd_title = QStringLiteral("Game");
    w().widthSpinBox->setValue(64);
    w().heightSpinBox->setValue(48);
    w().rect = platform::Rect{0, 0, 64, 48};
    // The live view would capture the game between frames and shift the
    // scripted pictures; runs are watched through the run's own captures.
    w().liveimageCheckBox->setChecked(false);
    w().timerLiveImage->stop();
    w().splitimagefolderLineEdit->setText(folder.path() + QLatin1Char('/'));
    w().splitLineEdit->setText(QStringLiteral("f1"));
    w().resetLineEdit->setText(QStringLiteral("f2"));
    w().pausehotkeyLineEdit->setText(QStringLiteral("f3"));
    w().similaritythresholdDoubleSpinBox->setValue(0.9);
    w().pauseDoubleSpinBox->setValue(0.0);
    w().fpslimitSpinBox->setValue(1000);
    w().comparisonmethodComboBox->setCurrentIndex(0);
    w().showlivesimilarityCheckBox->setChecked(true);
    w().showhighestsimilarityCheckBox->setChecked(true);
    w().loopCheckBox->setChecked(false);
    w().autostartonresetCheckBox->setChecked(false);
    w().custompausetimesCheckBox->setChecked(false);
    w().customthresholdsCheckBox->setChecked(false);
    w().groupDummySplitsCheckBox->setChecked(false);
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

void RunFixture::play(std::function<int(int)> greyAt)
{
    windows->setPictureSource(game, [this, greyAt = std::move(greyAt)](int capture) {
        CaptureNote note;
        note.capture = capture;
        note.image = w().run_engine.splitImageNumber();
        note.loop = w().run_engine.loopNumber();
        note.highest = w().run_engine.highestSimilarity();
        note.keys = keyboard->sentKeys().size();
        note.undoEnabled = w().undosplitButton->isEnabled();
        note.skipEnabled = w().skipsplitButton->isEnabled();
        note.startText = w().startsplitterButton->text();
        note.loopLabel = w().imageloopLabel->text();
        note.runStart = w().run_engine.runStartTime();
        notes.push_back(note);
        return cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(greyAt(capture)));
    });
}

void RunFixture::mirrorCurrentImage()
{
    play([this](int) {
        const int n = w().run_engine.splitImageNumber();
        if (n < 0 || n >= w().run_engine.splitImageFilenames().size())
            return BACKGROUND;
        return greys.at(w().run_engine.splitImageFilenames().at(n));
    });
}

void RunFixture::post(std::function<void()> action)
{
    QTimer::singleShot(0, qApp, std::move(action));
}

void RunFixture::run()
{
    QTimer failsafe;
    failsafe.setSingleShot(true);
    QObject::connect(&failsafe, &QTimer::timeout, [this] {
        failsafeFired = true;
        w().autostartonresetCheckBox->setChecked(false);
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
        if (result.empty() || result.back() != position)
            result.push_back(position);
    }
    return result;
}

void RunFixture::expectIdleControls()
{
    EXPECT_EQ(w().startsplitterButton->text(), QStringLiteral("Start Auto Splitter"));
    EXPECT_TRUE(w().startsplitterButton->isEnabled());
    EXPECT_TRUE(w().browseButton->isEnabled());
    EXPECT_FALSE(w().resetButton->isEnabled());
    EXPECT_FALSE(w().undosplitButton->isEnabled());
    EXPECT_FALSE(w().skipsplitButton->isEnabled());
    EXPECT_TRUE(w().setsplithotkeyButton->isEnabled());
    EXPECT_TRUE(w().setpausehotkeyButton->isEnabled());
    EXPECT_TRUE(w().custompausetimesCheckBox->isEnabled());
    EXPECT_TRUE(w().customthresholdsCheckBox->isEnabled());
    EXPECT_TRUE(w().groupDummySplitsCheckBox->isEnabled());
}
