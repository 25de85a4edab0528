#include "Vantrel.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QPixmap>
#include <QUrl>

#include "about.h"
#include "capture_actions.h"
#include "capture_windows.h"
#include "file_io.h"
#include "image_forms.h"
#include "message_texts.h"
#include "screenshots.h"
#include "window_font.h"

Platform Platform::system()
{
    return Platform{platform::createWindowSystem(), platform::createKeyboard()};
}

Vantrel::Vantrel(Platform platform)
    : QMainWindow(nullptr), window_system(std::move(platform.windows)), keyboard(std::move(platform.keyboard))
{
    ui.setupUi(this);
    setSettingRanges();
    setFont(compactWindowFont());

    connect(ui.actionView_Help, &QAction::triggered, this, &Vantrel::viewHelp);
    connect(ui.actionAbout, &QAction::triggered, this, &Vantrel::about);
    connect(ui.actionSave_Settings, &QAction::triggered, this, &Vantrel::saveSettings);
    connect(ui.actionSave_Settings_As, &QAction::triggered, this, &Vantrel::saveSettingsAs);
    connect(ui.actionLoad_Settings, &QAction::triggered, this, &Vantrel::loadSettings);
    connect(ui.actionTimer_Link, &QAction::triggered, this, &Vantrel::chooseTimerLink);

    ui.undosplitButton->setEnabled(false);
    ui.skipsplitButton->setEnabled(false);
    ui.resetButton->setEnabled(false);

    ui.splitimagefolderLineEdit->setText(NO_FOLDER_SELECTED);

    connect(ui.browseButton, &QPushButton::clicked, this, &Vantrel::browse);
    connect(ui.selectregionButton, &QPushButton::clicked, this, &Vantrel::selectRegion);
    connect(ui.takescreenshotButton, &QPushButton::clicked, this, &Vantrel::takeScreenshot);
    connect(ui.startsplitterButton, &QPushButton::clicked, this, &Vantrel::runSplitter);
    connect(ui.checkfpsButton, &QPushButton::clicked, this, &Vantrel::checkFPS);
    connect(ui.resetButton, &QPushButton::clicked, this, &Vantrel::reset);
    connect(ui.skipsplitButton, &QPushButton::clicked, this, &Vantrel::skipSplit);
    connect(ui.undosplitButton, &QPushButton::clicked, this, &Vantrel::undoSplit);
    connect(ui.setsplithotkeyButton, &QPushButton::clicked, this, &Vantrel::setSplitHotkey);
    connect(ui.setresethotkeyButton, &QPushButton::clicked, this, &Vantrel::setResetHotkey);
    connect(ui.setskipsplithotkeyButton, &QPushButton::clicked, this, &Vantrel::setSkipSplitHotkey);
    connect(ui.setundosplithotkeyButton, &QPushButton::clicked, this, &Vantrel::setUndoSplitHotkey);
    connect(ui.setpausehotkeyButton, &QPushButton::clicked, this, &Vantrel::setPauseHotkey);
    connect(ui.alignregionButton, &QPushButton::clicked, this, &Vantrel::alignRegion);
    connect(ui.selectwindowButton, &QPushButton::clicked, this, &Vantrel::selectWindow);
    connect(ui.xSpinBox, &QSpinBox::valueChanged, this, &Vantrel::updateX);
    connect(ui.ySpinBox, &QSpinBox::valueChanged, this, &Vantrel::updateY);
    connect(ui.widthSpinBox, &QSpinBox::valueChanged, this, &Vantrel::updateWidth);
    connect(ui.heightSpinBox, &QSpinBox::valueChanged, this, &Vantrel::updateHeight);
    connect(this, &Vantrel::updateCurrentSplitImage, this, &Vantrel::updateSplitImageGUI);
    connect(this, &Vantrel::afterSettingHotkeySignal, this, &Vantrel::afterSettingHotkey);
    // The run's requests wait in the event queue, wherever they come from:
    // the hotkeys' thread, the timer link's report of the runner's action, a
    // vantrel-tool control client. Taken at once, a start would hold the whole
    // run inside the link's or the client's socket handler, which then reads
    // nothing more (and the client gets no answer) until the run ends.
    connect(this, &Vantrel::startSplitterSignal, this, &Vantrel::takeStartRequest, Qt::QueuedConnection);
    connect(this, &Vantrel::resetSignal, this, &Vantrel::reset, Qt::QueuedConnection);
    connect(this, &Vantrel::skipSplitSignal, this, &Vantrel::skipSplit, Qt::QueuedConnection);
    connect(this, &Vantrel::undoSplitSignal, this, &Vantrel::undoSplit, Qt::QueuedConnection);
    connect(ui.liveimageCheckBox, &QCheckBox::clicked, this, &Vantrel::checkLiveImage);

    timerLiveImage = new QTimer(this);
    connect(timerLiveImage, &QTimer::timeout, this, &Vantrel::liveImageFunction);

    hwnd = 0;
    hwnd_title = QString();
    rect = platform::Rect{0, 0, 640, 480};

    load_settings_on_open = true;
    loadSettings();
    load_settings_on_open = false;
    settings_document.forgetSaved();
    live_image_function_on_open = true;
}

Vantrel::~Vantrel() = default;

// ---------------------------------------------------------------------------
// Folder choice

void Vantrel::browse()
{
    // The folder text ends with one separator and image paths are the text
    // followed by the file name. On X11 that separator is "/": a backslash is
    // an ordinary file-name character there, and paths built with it would
    // name files that do not exist.
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Select Split Image Directory"));
    // Cancelled: the field keeps what it shows, "No Folder Selected" included.
    if (chosen.isEmpty())
        return;
    ui.splitimagefolderLineEdit->setText(chosen.endsWith(QLatin1Char('/')) ? chosen : chosen + QLatin1Char('/'));
}

QString Vantrel::split_image_directory() const { return ui.splitimagefolderLineEdit->text(); }

// ---------------------------------------------------------------------------
// The run: the window hands each control over to the run engine.

namespace {

// Notices a request to quit the application while a run holds the GUI thread.
class QuitWatcher final : public QObject {
public:
    explicit QuitWatcher(bool& quitRequested) : quit_requested_(quitRequested)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit)
            quit_requested_ = true;
        return false;
    }

private:
    bool& quit_requested_;
};

}  // namespace

void Vantrel::runSplitter()
{
    if (!run_engine.isIdle()) {
        run_engine.runSplitter();  // kept for after a reset, or dropped
        return;
    }
    run_quit_requested = false;
    run_window_was_visible = isVisible();
    const QuitWatcher quitWatcher(run_quit_requested);
    run_engine.runSplitter();
}

void Vantrel::takeStartRequest()
{
    // Outside a run Start is disabled only while a hotkey is being assigned.
    if (run_engine.isIdle() && !ui.startsplitterButton->isEnabled())
        return;
    runSplitter();
}

void Vantrel::reset() { run_engine.reset(); }
void Vantrel::undoSplit() { run_engine.undoSplit(); }
void Vantrel::skipSplit() { run_engine.skipSplit(); }

void Vantrel::startSplitter() { emit startSplitterSignal(); }
void Vantrel::startReset() { emit resetSignal(); }
void Vantrel::startSkipSplit() { emit skipSplitSignal(); }
void Vantrel::startUndoSplit() { emit undoSplitSignal(); }
void Vantrel::startPause() { emit pauseSignal(); }

void Vantrel::guiChangesOnStart()
{
    ui.startsplitterButton->setText(QStringLiteral("Running.."));
    ui.browseButton->setEnabled(false);
    ui.startsplitterButton->setEnabled(false);
    ui.resetButton->setEnabled(true);
    ui.undosplitButton->setEnabled(true);
    ui.skipsplitButton->setEnabled(true);
    ui.setsplithotkeyButton->setEnabled(false);
    ui.setresethotkeyButton->setEnabled(false);
    ui.setskipsplithotkeyButton->setEnabled(false);
    ui.setundosplithotkeyButton->setEnabled(false);
    ui.setpausehotkeyButton->setEnabled(false);
    ui.custompausetimesCheckBox->setEnabled(false);
    ui.customthresholdsCheckBox->setEnabled(false);
    ui.groupDummySplitsCheckBox->setEnabled(false);
}

void Vantrel::guiChangesOnReset()
{
    ui.startsplitterButton->setText(QStringLiteral("Start Auto Splitter"));
    ui.imageloopLabel->setText(QStringLiteral("Image Loop #:"));
    ui.currentSplitImage->setText(QStringLiteral(" "));
    ui.currentsplitimagefileLabel->setText(QStringLiteral(" "));
    ui.livesimilarityLabel->setText(QStringLiteral(" "));
    ui.highestsimilarityLabel->setText(QStringLiteral(" "));
    ui.browseButton->setEnabled(true);
    ui.startsplitterButton->setEnabled(true);
    ui.resetButton->setEnabled(false);
    ui.undosplitButton->setEnabled(false);
    ui.skipsplitButton->setEnabled(false);
    ui.setsplithotkeyButton->setEnabled(true);
    ui.setresethotkeyButton->setEnabled(true);
    ui.setskipsplithotkeyButton->setEnabled(true);
    ui.setundosplithotkeyButton->setEnabled(true);
    ui.setpausehotkeyButton->setEnabled(true);
    ui.custompausetimesCheckBox->setEnabled(true);
    ui.customthresholdsCheckBox->setEnabled(true);
    ui.groupDummySplitsCheckBox->setEnabled(true);
}

void Vantrel::updateSplitImageGUI(const QImage& qImg)
{
    ui.currentSplitImage->setPixmap(QPixmap::fromImage(qImg));
}

// ---------------------------------------------------------------------------
// Live view, Max FPS and screenshots

void Vantrel::checkLiveImage()
{
    if (ui.liveimageCheckBox->isChecked()) {
        // About 60 refreshes a second; the timer counts whole milliseconds.
        timerLiveImage->start(1000 / 60);
    } else {
        timerLiveImage->stop();
        liveImageFunction();
    }
}

void Vantrel::liveImageFunction()
{
    if (window_title_reads_empty(window_system.get(), hwnd)) {
        // Stopped before the message so that no refresh runs while it is open.
        timerLiveImage->stop();
        if (live_image_function_on_open) {
            // The first finding after start-up passes silently: a window
            // is rarely chosen yet.
            live_image_function_on_open = false;
            return;
        }
        showError(message_texts::regionError());
        return;
    }

    window_system->setProcessDpiAware();
    // A still picture is captured once where the window system can tell
    // that it stayed the same, and scaled and painted once anyway. During a
    // run at FPS Limit 60 and more the refreshes show the run's captures.
    const bool seen = exposure_watch.seen();
    const LiveViewFeed::Source source =
        seen ? LiveViewFeed::Source{window_system->pictureVersion(hwnd), hwnd, rect} : LiveViewFeed::Source{};
    const bool runCaptures = timerLiveImage->isActive() && run_engine.state() == RunState::Comparing &&
                             ui.fpslimitSpinBox->value() >= 60;
    if (live_view_feed.refreshDue(source, seen, runCaptures) == LiveViewFeed::Refresh::Capture)
        showLivePicture(frames.capture(window_system.get(), hwnd, rect), source);
}

void Vantrel::showLivePicture(const cv::Mat& capture, const LiveViewFeed::Source& source)
{
    live_view_feed.shown(source);
    if (capture.empty())
        return;
    const cv::Mat& shown = frames.displayForm(capture);
    if (!frames.displayFormChanged())
        return;
    const QImage picture(shown.data, shown.cols, shown.rows, static_cast<qsizetype>(shown.step), QImage::Format_RGB32);
    ui.liveImage->setPixmap(QPixmap::fromImage(picture));
    // The opaque picture covers the whole view: what lies beneath it (the
    // window's background, the frame lines) need not be painted first.
    ui.liveImage->setAttribute(Qt::WA_OpaquePaintEvent);
}

void Vantrel::windowExposedAgain()
{
    if (live_view_feed.seenAgain() && timerLiveImage->isActive())
        liveImageFunction();
    if (unseen_similarity_texts) {
        ui.livesimilarityLabel->setText(unseen_similarity_texts->first);
        ui.highestsimilarityLabel->setText(unseen_similarity_texts->second);
        unseen_similarity_texts.reset();
    }
}

void Vantrel::takeScreenshot()
{
    if (const std::optional<StartRefusal> refusal =
            check_capture_ready(chosenFolder(), [this] { return chosenWindowOpen(); })) {
        showStartRefusal(*refusal);
        return;
    }

    const QString path = first_free_screenshot_path(split_image_directory());
    const cv::Mat& capture = frames.capture(window_system.get(), hwnd, rect);
    if (capture.empty())
        return;
    const cv::Mat picture = FramePipeline::bgrPicture(capture);
    // A file that cannot be written is not opened; there is nothing to show.
    if (!write_png_file(path, picture))
        return;
    // Opened by its default application, independent of this one.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void Vantrel::checkFPS()
{
    std::optional<QString> first;
    if (const std::optional<StartRefusal> refusal =
            check_capture_ready(chosenFolder(), [this] { return chosenWindowOpen(); },
                                [this, &first] { return check_entries_are_images(split_image_directory(), first); })) {
        showStartRefusal(*refusal);
        return;
    }
    if (!first)
        return;  // an empty folder: nothing to compare with
    const std::optional<qint64> rate =
        measure_max_fps(frames, window_system.get(), hwnd, rect, split_image_file_path(split_image_directory(), *first),
                        ui.comparisonmethodComboBox->currentIndex());
    if (rate)
        ui.fpsvalueLabel->setText(QString::number(*rate));
}
