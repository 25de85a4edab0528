#include "Vantrel.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QPixmap>
#include <QScopeGuard>
#include <QTest>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <chrono>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "about.h"
#include "capture_windows.h"
#include "compare.h"
#include "file_io.h"
#include "image_forms.h"
#include "image_size.h"
#include "run_plan.h"
#include "screenshots.h"
#include "similarity_text.h"
#include "split_parser.h"
#include "window_font.h"

Platform Platform::system()
{
    return Platform{platform::createWindowSystem(), platform::createKeyboard()};
}

Vantrel::Vantrel(Platform platform)
    : QMainWindow(nullptr), window_system(std::move(platform.windows)), keyboard(std::move(platform.keyboard))
{
    setupUi(this);
    setFont(compactWindowFont());

    connect(actionView_Help, &QAction::triggered, this, &Vantrel::viewHelp);
    connect(actionAbout, &QAction::triggered, this, &Vantrel::about);
    connect(actionSave_Settings, &QAction::triggered, this, &Vantrel::saveSettings);
    connect(actionSave_Settings_As, &QAction::triggered, this, &Vantrel::saveSettingsAs);
    connect(actionLoad_Settings, &QAction::triggered, this, &Vantrel::loadSettings);

    undosplitButton->setEnabled(false);
    skipsplitButton->setEnabled(false);
    resetButton->setEnabled(false);

    RESIZE_WIDTH = 320;
    RESIZE_HEIGHT = 240;
    split_image_loader.setMaxThreadCount(1);

    splitimagefolderLineEdit->setText(QStringLiteral("No Folder Selected"));

    connect(browseButton, &QPushButton::clicked, this, &Vantrel::browse);
    connect(selectregionButton, &QPushButton::clicked, this, &Vantrel::selectRegion);
    connect(takescreenshotButton, &QPushButton::clicked, this, &Vantrel::takeScreenshot);
    connect(startsplitterButton, &QPushButton::clicked, this, &Vantrel::runSplitter);
    connect(checkfpsButton, &QPushButton::clicked, this, &Vantrel::checkFPS);
    connect(resetButton, &QPushButton::clicked, this, &Vantrel::reset);
    connect(skipsplitButton, &QPushButton::clicked, this, &Vantrel::skipSplit);
    connect(undosplitButton, &QPushButton::clicked, this, &Vantrel::undoSplit);
    connect(setsplithotkeyButton, &QPushButton::clicked, this, &Vantrel::setSplitHotkey);
    connect(setresethotkeyButton, &QPushButton::clicked, this, &Vantrel::setResetHotkey);
    connect(setskipsplithotkeyButton, &QPushButton::clicked, this, &Vantrel::setSkipSplitHotkey);
    connect(setundosplithotkeyButton, &QPushButton::clicked, this, &Vantrel::setUndoSplitHotkey);
    connect(setpausehotkeyButton, &QPushButton::clicked, this, &Vantrel::setPauseHotkey);
    connect(alignregionButton, &QPushButton::clicked, this, &Vantrel::alignRegion);
    connect(selectwindowButton, &QPushButton::clicked, this, &Vantrel::selectWindow);
    connect(xSpinBox, &QSpinBox::valueChanged, this, &Vantrel::updateX);
    connect(ySpinBox, &QSpinBox::valueChanged, this, &Vantrel::updateY);
    connect(widthSpinBox, &QSpinBox::valueChanged, this, &Vantrel::updateWidth);
    connect(heightSpinBox, &QSpinBox::valueChanged, this, &Vantrel::updateHeight);
    connect(this, &Vantrel::updateCurrentSplitImage, this, &Vantrel::updateSplitImageGUI);
    connect(this, &Vantrel::afterSettingHotkeySignal, this, &Vantrel::afterSettingHotkey);
    connect(this, &Vantrel::startSplitterSignal, this, &Vantrel::takeStartRequest);
    connect(this, &Vantrel::resetSignal, this, &Vantrel::reset);
    connect(this, &Vantrel::skipSplitSignal, this, &Vantrel::skipSplit);
    connect(this, &Vantrel::undoSplitSignal, this, &Vantrel::undoSplit);
    connect(liveimageCheckBox, &QCheckBox::clicked, this, &Vantrel::checkLiveImage);

    timerLiveImage = new QTimer(this);
    connect(timerLiveImage, &QTimer::timeout, this, &Vantrel::liveImageFunction);

    hwnd = 0;
    hwnd_title = QString();
    rect = platform::Rect{0, 0, 640, 480};

    last_loaded_settings.reset();
    last_successfully_loaded_settings_file_path.reset();
    load_settings_on_open = true;

    loadSettings();

    load_settings_on_open = false;
    last_saved_settings.reset();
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
    if (chosen.isEmpty()) {
        // Cancelled: keep what the field shows, "No Folder Selected" included.
        split_image_directory = splitimagefolderLineEdit->text();
        return;
    }
    split_image_directory = chosen.endsWith(QLatin1Char('/')) ? chosen : chosen + QLatin1Char('/');
    splitimagefolderLineEdit->setText(split_image_directory);
}

// ---------------------------------------------------------------------------
// Split image and reset image loading

namespace {

// The run's clock: monotonic seconds, so that a change of the system time
// never stretches or cuts a delay, a pause or the reset image's pause.
double wallClock()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QString startText() { return QStringLiteral("Start Auto Splitter"); }
QString runningText() { return QStringLiteral("Running.."); }

}  // namespace

void Vantrel::updateSplitImage()
{
    // Called by an undo or skip that was handled while a large image loads
    // (below): the load starts over at the new position once this returns.
    if (split_image_loading) {
        split_image_reload = true;
        return;
    }
    split_image_fault.reset();

    QString name;
    bool masked = false;
    std::optional<SplitImageForms> forms;
    while (!forms) {
        if (split_image_number < 0 || split_image_number >= split_image_filenames.size())
            return;
        name = split_image_filenames.at(split_image_number);
        split_image_path = split_image_file_path(split_image_directory, name);
        flags = flags_from_filename(name);
        masked = (flags & MASK_FLAG) != 0;
        forms = loadSplitImage(split_image_path, masked);
        if (!forms && !split_image_reload)
            return;  // the run ends at its next end test
        split_image_reload = false;
    }

    // The folder may have changed since the run started, and a settings load
    // may have checked the custom boxes: everything is read and checked
    // before anything is shown, and a fault ends the run at its next test.
    std::optional<double> customPause;
    std::optional<double> customThreshold;
    if (forms->failure != ImageLoadFailure::None)
        split_image_fault = image_load_fault(split_image_directory, name, forms->failure);
    else if ((flags & PAUSE_FLAG) && pausehotkeyLineEdit->text().isEmpty())
        split_image_fault = StartRefusal{StartRefusalKind::PauseHotkey, {}};
    else if (custompausetimesCheckBox->isChecked() && !(customPause = pause_from_filename(name)))
        split_image_fault = StartRefusal{StartRefusalKind::CustomPause, name};
    else if (customthresholdsCheckBox->isChecked() && !(customThreshold = threshold_from_filename(name)))
        split_image_fault = StartRefusal{StartRefusalKind::CustomThreshold, name};
    if (split_image_fault) {
        split_image = cv::Mat();
        mask = cv::Mat();
        return;
    }

    split_image_display = std::move(forms->display);
    // The slot runs at once (same thread) and copies the pixels into a pixmap
    // while split_image_display still holds them.
    const QImage qImg(split_image_display.data, split_image_display.cols, split_image_display.rows,
                      static_cast<qsizetype>(split_image_display.step), QImage::Format_RGB888);
    emit updateCurrentSplitImage(qImg);
    currentsplitimagefileLabel->setText(display_text(name));

    split_image = forms->comparison.image;
    mask = masked ? forms->comparison.mask : cv::Mat();

    // The boxes round to two decimals and keep to their ranges.
    if (customPause)
        pauseDoubleSpinBox->setValue(*customPause);
    if (customThreshold)
        similaritythresholdDoubleSpinBox->setValue(*customThreshold);
    split_delay = delay_from_filename(name);
    imageloopLabel->setText(QStringLiteral("Image Loop #: ") + QString::number(loop_number));

    split_below_threshold = false;
    similarity = 0.0;
    highest_similarity = 0.001;
}

std::optional<SplitImageForms> Vantrel::loadSplitImage(const QString& path, bool masked)
{
    // An image up to the size of a large screen decodes within tens of
    // milliseconds: in place, with no events processed, as the run has always
    // done. So do files refused from their header.
    const std::optional<cv::Size> declared = image_file_declared_size(path);
    const bool large = declared ? image_size_allowed(*declared)
                                      && static_cast<qint64>(declared->width) * declared->height > IN_PLACE_DECODE_PIXELS
                                : QFileInfo(path).size() > IMAGE_HEADER_PEEK_BYTES;
    if (!large)
        return load_split_image_forms(path, masked);

    // A large one decodes on the loading thread while the window keeps
    // processing events, as it does between frames. A reset or a closed
    // window ends the wait at once; an undo or skip asks for the load to
    // start over at the new position. An abandoned load is cancelled, or, when
    // already decoding, finishes unseen; the loading thread takes one at a
    // time, so abandoned loads never pile up.
    const bool running = startsplitterButton->text() == runningText();
    QFuture<SplitImageForms> loading = QtConcurrent::run(&split_image_loader, load_split_image_forms, path, masked);
    split_image_loading = true;
    // Events are processed at least once, however fast the decoding.
    do {
        QTest::qWait(1);
    } while (!loading.isFinished() && !split_image_reload && !(running && runEndRequested()));
    split_image_loading = false;
    if (!loading.isFinished() || split_image_reload) {
        loading.cancel();
        return std::nullopt;
    }
    return loading.result();
}

void Vantrel::findResetImage()
{
    reset_image = cv::Mat();
    reset_mask = cv::Mat();
    reset_image_threshold.reset();

    const qsizetype index = reset_image_index(split_image_filenames);
    if (index < 0)
        return;
    // It is never a split image: it leaves the numbering of the others.
    const QString name = split_image_filenames.takeAt(index);
    reset_image_threshold = threshold_from_filename(name);
    reset_image_pause_time = pause_from_filename(name).value_or(0.0);

    const bool masked = (flags_from_filename(name) & MASK_FLAG) != 0;
    ComparisonForm form = load_comparison_form(split_image_file_path(split_image_directory, name), masked);
    reset_image = form.image;
    if (masked)
        reset_mask = form.mask;
}

bool Vantrel::shouldCheckResetImage() const
{
    return !reset_image.empty() && wallClock() - run_start_time > reset_image_pause_time;
}

cv::Mat Vantrel::getCaptureForComparison(bool masked)
{
    // The result shares a buffer that the next capture of the same masking
    // overwrites; the run uses each capture within its frame.
    cv::Mat& out = run_capture_buffers[masked ? 1 : 0];
    cv::Mat bgra;
    if (window_system && rect.width() >= 1 && rect.height() >= 1)
        bgra = capture_region(*window_system, hwnd, rect);
    if (!bgra.empty())
        capture_to_comparison_form(bgra, masked, out);
    if (bgra.empty() || out.empty()) {
        // Nothing usable was captured: compare with black, as a gone window shows.
        out.create(RESIZE_HEIGHT, RESIZE_WIDTH, CV_8UC3);
        out.setTo(cv::Scalar::all(0));
    }
    return out;
}

double Vantrel::compareImage(const cv::Mat& image, const cv::Mat& mask, const cv::Mat& capture) const
{
    return compare_by_method(comparisonmethodComboBox->currentIndex(), image, capture, mask);
}

void Vantrel::updateSplitImageGUI(const QImage& qImg)
{
    currentSplitImage->setPixmap(QPixmap::fromImage(qImg));
}

// ---------------------------------------------------------------------------
// Run start checks, plan and run loop

namespace {

// Processes the events pending for the GUI thread. The run may itself have
// been started from a posted event (the split key's start request); with the
// GLib event dispatcher a nested processEvents() then skips the events posted
// in the same batch, so they are delivered first.
void processPendingEvents()
{
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
}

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
    // At most one run. A start asked for during a run is dropped; once the
    // run has been reset (or has ended) but not yet returned, the next run
    // follows it, outside it.
    if (run_phase != RunPhase::Idle) {
        if (startsplitterButton->text() == startText())
            start_requested_after_reset = true;
        return;
    }
    run_quit_requested = false;
    run_window_was_visible = isVisible();
    QuitWatcher quitWatcher(run_quit_requested);
    const auto backToIdle = qScopeGuard([this] { run_phase = RunPhase::Idle; });

    // Auto Start On Reset, and a start request taken up while a run ended,
    // start the routine over from its checks. It is a loop, so a new run
    // never nests inside the one that ended.
    bool restarting = false;
    for (;;) {
        run_phase = RunPhase::Starting;
        if (const std::optional<StartRefusal> refusal = runStartChecks()) {
            showStartRefusal(*refusal);
            if (restarting) {
                run_phase = RunPhase::Ending;
                guiChangesOnReset();
            }
            return;
        }
        // Requests taken up by the modal loops of earlier refusals are over.
        start_requested_after_reset = false;
        guiChangesOnStart();
        split_image_number = 0;
        loop_number = 1;
        number_of_split_images = static_cast<int>(split_image_filenames.size());
        split_below_threshold = false;
        run_start_time = wallClock();
        split_image_fault.reset();

        run_end = runSplitImages();
        run_phase = RunPhase::Ending;
        restarting = false;
        switch (run_end) {
        case RunEnd::Quit:
            return;
        case RunEnd::Fault: {
            const StartRefusal fault = *split_image_fault;
            undosplitButton->setEnabled(false);
            skipsplitButton->setEnabled(false);
            showStartRefusal(fault);
            guiChangesOnReset();
            break;
        }
        case RunEnd::Finished:
            guiChangesOnReset();
            break;
        case RunEnd::Reset:
            if (autostartonresetCheckBox->isChecked()) {
                restarting = true;
                continue;
            }
            guiChangesOnReset();
            break;
        }
        // The runner pressed the split key right after a reset (or as the run
        // ended): the timer has started again, so a new run follows at once.
        if (!start_requested_after_reset || quitRequestedDuringRun() || !startsplitterButton->isEnabled())
            return;
    }
}

void Vantrel::takeStartRequest()
{
    // Outside a run Start is disabled only while a hotkey is being assigned.
    if (run_phase == RunPhase::Idle && !startsplitterButton->isEnabled())
        return;
    runSplitter();
}

std::optional<StartRefusal> Vantrel::runStartChecks()
{
    const QString folderText = splitimagefolderLineEdit->text();
    if (folderText == QStringLiteral("No Folder Selected"))
        return StartRefusal{StartRefusalKind::SplitImageDirectory, {}};
    if (folderText.isEmpty() || !QFileInfo(folderText).isDir())
        return StartRefusal{StartRefusalKind::SplitImageDirectoryNotFound, {}};
    if (!chosenWindowOpen())
        return StartRefusal{StartRefusalKind::Region, {}};

    split_image_filenames = list_split_image_folder(split_image_directory);
    StartCheckOptions options;
    options.custom_thresholds = customthresholdsCheckBox->isChecked();
    options.custom_pause_times = custompausetimesCheckBox->isChecked();
    options.group_dummy_splits = groupDummySplitsCheckBox->isChecked();
    options.pause_key_set = !pausehotkeyLineEdit->text().isEmpty();
    options.reset_key_set = !resetLineEdit->text().isEmpty();
    if (auto refusal = check_split_image_entries(split_image_directory, split_image_filenames, options))
        return refusal;

    if (splitLineEdit->text().isEmpty())
        return StartRefusal{StartRefusalKind::SplitHotkey, {}};

    std::optional<QString> resetName;
    if (const qsizetype index = reset_image_index(split_image_filenames); index >= 0)
        resetName = split_image_filenames.at(index);
    findResetImage();
    if (auto refusal = check_reset_image(split_image_filenames, resetName, options))
        return refusal;
    // The reset image passed its check a moment ago; a file replaced since
    // then must not leave a run whose reset image silently never matches.
    if (resetName && reset_image.empty()) {
        const bool masked = (flags_from_filename(*resetName) & MASK_FLAG) != 0;
        return image_load_fault(split_image_directory, *resetName,
                                split_image_file_failure(
                                    split_image_file_path(split_image_directory, *resetName), masked));
    }

    SplitPlan plan = build_split_plan(split_image_filenames, options.group_dummy_splits);
    split_groups = std::move(plan.split_groups);
    dummy_splits_array = std::move(plan.dummy_splits_array);
    split_image_loop_amount = std::move(plan.split_image_loop_amount);
    SplitPlan checked;
    checked.split_image_loop_amount = split_image_loop_amount;
    return check_split_plan(checked, options.group_dummy_splits);
}

void Vantrel::guiChangesOnStart()
{
    startsplitterButton->setText(runningText());
    browseButton->setEnabled(false);
    startsplitterButton->setEnabled(false);
    resetButton->setEnabled(true);
    undosplitButton->setEnabled(true);
    skipsplitButton->setEnabled(true);
    setsplithotkeyButton->setEnabled(false);
    setresethotkeyButton->setEnabled(false);
    setskipsplithotkeyButton->setEnabled(false);
    setundosplithotkeyButton->setEnabled(false);
    setpausehotkeyButton->setEnabled(false);
    custompausetimesCheckBox->setEnabled(false);
    customthresholdsCheckBox->setEnabled(false);
    groupDummySplitsCheckBox->setEnabled(false);
    processPendingEvents();
}

void Vantrel::guiChangesOnReset()
{
    startsplitterButton->setText(startText());
    imageloopLabel->setText(QStringLiteral("Image Loop #:"));
    currentSplitImage->setText(QStringLiteral(" "));
    currentsplitimagefileLabel->setText(QStringLiteral(" "));
    livesimilarityLabel->setText(QStringLiteral(" "));
    highestsimilarityLabel->setText(QStringLiteral(" "));
    browseButton->setEnabled(true);
    startsplitterButton->setEnabled(true);
    resetButton->setEnabled(false);
    undosplitButton->setEnabled(false);
    skipsplitButton->setEnabled(false);
    setsplithotkeyButton->setEnabled(true);
    setresethotkeyButton->setEnabled(true);
    setskipsplithotkeyButton->setEnabled(true);
    setundosplithotkeyButton->setEnabled(true);
    setpausehotkeyButton->setEnabled(true);
    custompausetimesCheckBox->setEnabled(true);
    customthresholdsCheckBox->setEnabled(true);
    groupDummySplitsCheckBox->setEnabled(true);
    processPendingEvents();
}

Vantrel::RunEnd Vantrel::runSplitImages()
{
    // From here on the position is the run's own: undo and skip act on it,
    // also while the first image loads.
    run_phase = RunPhase::Comparing;
    while (split_image_number < number_of_split_images) {
        updateSplitImage();
        if (split_image_fault)
            return RunEnd::Fault;

        if (!compareFrames(wallClock()))
            return runEndKind();

        // A dummy image advances without a delay and without a key.
        if (!(flags & DUMMY_FLAG)) {
            if (split_delay > 0 && !delayCountdown())
                return runEndKind();
            sendTimerKey((flags & PAUSE_FLAG) ? pausehotkeyLineEdit->text() : splitLineEdit->text());
        }

        const int repeats = positionWithinPlan() ? split_image_loop_amount[split_image_number] : 1;
        loop_number = loop_number < repeats ? loop_number + 1 : 1;
        if (loopCheckBox->isChecked() && split_image_number == number_of_split_images - 1 && loop_number == 1)
            split_image_number = 0;
        else if (loop_number == 1)
            ++split_image_number;
        if (split_image_number >= number_of_split_images)
            break;  // the last split ends the run at once, without a pause

        if (!pauseCountdown())
            return runEndKind();
    }
    return RunEnd::Finished;
}

bool Vantrel::compareFrames(double frameOrigin)
{
    run_phase = RunPhase::Comparing;
    for (;;) {
        const bool windowOpen = chosenWindowOpen();
        if (!windowOpen)
            reset();

        bool captured = false;
        bool capturedMasked = false;
        cv::Mat capture;
        if (windowOpen && shouldCheckResetImage() && resetImageMatches(captured, capturedMasked, capture)) {
            sendTimerKey(resetLineEdit->text());
            reset();
        }

        if (runEndRequested())
            return false;

        // One capture per frame, a second only when the reset image was
        // compared with a capture scaled for the other masking.
        const bool masked = (flags & MASK_FLAG) != 0;
        if (!captured || capturedMasked != masked)
            capture = getCaptureForComparison(masked);
        similarity = compareImage(split_image, mask, capture);

        livesimilarityLabel->setText(showlivesimilarityCheckBox->isChecked() ? similarity_label_text(similarity)
                                                                             : QStringLiteral(" "));
        if (similarity > highest_similarity)
            highest_similarity = similarity;
        highestsimilarityLabel->setText(showhighestsimilarityCheckBox->isChecked()
                                            ? similarity_label_text(highest_similarity)
                                            : QStringLiteral(" "));
        setSkipAndUndoByRules();

        const double threshold = similaritythresholdDoubleSpinBox->value();
        if (flags & BELOW_FLAG) {
            if (!split_below_threshold) {
                if (similarity >= threshold) {
                    // Armed: the next frame follows at once, unpaced.
                    split_below_threshold = true;
                    continue;
                }
            } else if (similarity < threshold) {
                split_below_threshold = false;
                return true;
            }
        } else if (similarity >= threshold) {
            return true;
        }

        // Frames keep to the grid of whole periods after the frame origin: a
        // slow frame moves to the next multiple instead of shifting the grid.
        const double period = 1.0 / fpslimitSpinBox->value();
        std::this_thread::sleep_for(
            std::chrono::duration<double>(frame_sleep_seconds(wallClock() - frameOrigin, period)));
        processPendingEvents();
    }
}

bool Vantrel::delayCountdown()
{
    run_phase = RunPhase::Delay;
    undosplitButton->setEnabled(false);
    skipsplitButton->setEnabled(false);
    currentsplitimagefileLabel->setText(QStringLiteral(" "));
    currentSplitImage->setAlignment(Qt::AlignCenter);
    const double delaySeconds = split_delay / 1000.0;
    const double start = wallClock();
    for (;;) {
        const double passed = wallClock() - start;
        if (!(passed < delaySeconds))
            return true;
        currentSplitImage->setText(QStringLiteral("Delayed Split: ") + remaining_seconds_text(delaySeconds - passed)
                                   + QStringLiteral(" sec remaining"));
        const bool windowOpen = chosenWindowOpen();
        if (!windowOpen)
            reset();
        // A reset drops the pending split: no key is sent.
        if (runEndRequested())
            return false;
        bool captured = false;
        bool capturedMasked = false;
        cv::Mat capture;
        if (shouldCheckResetImage() && resetImageMatches(captured, capturedMasked, capture)) {
            sendTimerKey(resetLineEdit->text());
            reset();
            return false;
        }
        QTest::qWait(1);
    }
}

bool Vantrel::pauseCountdown()
{
    run_phase = RunPhase::Pause;
    const int pausedImage = split_image_number;
    const int pausedLoop = loop_number;
    currentsplitimagefileLabel->setText(QStringLiteral(" "));
    currentSplitImage->setAlignment(Qt::AlignCenter);
    imageloopLabel->setText(QStringLiteral("Image Loop #:     -"));
    setSkipAndUndoByRules();
    processPendingEvents();

    const double start = wallClock();
    for (;;) {
        const double pauseSeconds = pauseDoubleSpinBox->value();
        const double passed = wallClock() - start;
        if (!(passed < pauseSeconds))
            return true;
        currentSplitImage->setText(QStringLiteral("None (Paused). ") + remaining_seconds_text(pauseSeconds - passed)
                                   + QStringLiteral(" sec remaining"));
        const bool windowOpen = chosenWindowOpen();
        if (!windowOpen)
            reset();
        if (runEndRequested())
            return false;
        // An undo or skip ends the pause: the new position is compared at once.
        if (split_image_number != pausedImage || loop_number != pausedLoop)
            return true;
        bool captured = false;
        bool capturedMasked = false;
        cv::Mat capture;
        if (shouldCheckResetImage() && resetImageMatches(captured, capturedMasked, capture)) {
            sendTimerKey(resetLineEdit->text());
            reset();
            return false;
        }
        QTest::qWait(1);
    }
}

bool Vantrel::chosenWindowOpen() const
{
    return hwnd != 0 && window_system && !window_system->windowTitle(hwnd).empty();
}

bool Vantrel::quitRequestedDuringRun() const
{
    // Closing the main window hides it; the application quits once the run
    // has returned to the event loop.
    return run_quit_requested || (run_window_was_visible && !isVisible());
}

bool Vantrel::runEndRequested() const
{
    return quitRequestedDuringRun() || split_image_fault || startsplitterButton->text() == startText();
}

Vantrel::RunEnd Vantrel::runEndKind() const
{
    if (quitRequestedDuringRun())
        return RunEnd::Quit;
    if (split_image_fault)
        return RunEnd::Fault;
    return RunEnd::Reset;
}

bool Vantrel::resetImageMatches(bool& captured, bool& capturedMasked, cv::Mat& capture)
{
    capturedMasked = !reset_mask.empty();
    capture = getCaptureForComparison(capturedMasked);
    captured = true;
    // The reset image's own threshold, unrounded.
    return reset_image_threshold && compareImage(reset_image, reset_mask, capture) >= *reset_image_threshold;
}

void Vantrel::sendTimerKey(const QString& keyName)
{
    if (keyboard && !keyName.isEmpty())
        keyboard->sendKey(keyName.toStdString());
}

void Vantrel::setSkipAndUndoByRules()
{
    skipsplitButton->setEnabled(skipAllowedByRules());
    undosplitButton->setEnabled(undoAllowedByRules());
}

bool Vantrel::skipAllowedByRules() const
{
    const int last = number_of_split_images - 1;
    const int repeats = positionWithinPlan() ? split_image_loop_amount[split_image_number] : 1;
    if (split_image_number >= last && loop_number >= repeats)
        return false;
    if (!groupDummySplitsCheckBox->isChecked())
        return true;
    // Skipping moves to the next group, which needs a second non-dummy image
    // ahead.
    int nonDummies = 0;
    const int end = std::min(last, static_cast<int>(dummy_splits_array.size()) - 1);
    for (int i = std::max(split_image_number, 0); i <= end && nonDummies < 2; ++i) {
        if (!dummy_splits_array[static_cast<size_t>(i)])
            ++nonDummies;
    }
    return nonDummies > 1;
}

bool Vantrel::undoAllowedByRules() const
{
    return !(split_image_number == 0 && loop_number == 1);
}

bool Vantrel::runTakesMoves() const
{
    // Not before the first frame, not during a delay (the split is already
    // decided) and not once the run has been reset.
    return (run_phase == RunPhase::Comparing || run_phase == RunPhase::Pause) && !runEndRequested();
}

bool Vantrel::positionWithinPlan() const
{
    return split_image_number >= 0 && split_image_number < split_image_filenames.size()
           && static_cast<size_t>(split_image_number) < split_image_loop_amount.size() && loop_number >= 1
           && loop_number <= split_image_loop_amount[static_cast<size_t>(split_image_number)];
}

// ---------------------------------------------------------------------------
// Run controls

void Vantrel::reset()
{
    startsplitterButton->setText(startText());
}

void Vantrel::undoSplit()
{
    // Judged on the position now: an earlier request taken up at the same
    // event-processing point may have moved it since the buttons were set.
    if (!runTakesMoves() || !undoAllowedByRules() || !positionWithinPlan())
        return;
    const bool grouping = groupDummySplitsCheckBox->isChecked();
    if (!grouping && loop_number != 1) {
        --loop_number;
    } else if (grouping) {
        // Back to the start of the group before the current one; in the
        // first group the position stays and the image is loaded again.
        for (size_t group = 1; group < split_groups.size(); ++group) {
            const std::vector<int>& members = split_groups[group];
            if (std::find(members.cbegin(), members.cend(), split_image_number) == members.cend())
                continue;
            if (!split_groups[group - 1].empty())
                split_image_number = split_groups[group - 1].front();
            break;
        }
        loop_number = std::min(loop_number, split_image_loop_amount[static_cast<size_t>(split_image_number)]);
    } else {
        --split_image_number;
        loop_number = split_image_loop_amount[static_cast<size_t>(split_image_number)];
    }
    updateSplitImage();
    setSkipAndUndoByRules();
}

void Vantrel::skipSplit()
{
    if (!runTakesMoves() || !skipAllowedByRules() || !positionWithinPlan())
        return;
    int image = split_image_number;
    int loop = loop_number;
    const bool grouping = groupDummySplitsCheckBox->isChecked();
    if (!grouping && loop < split_image_loop_amount[static_cast<size_t>(image)]) {
        ++loop;
    } else if (grouping) {
        // To the first image of the next group.
        const auto group = std::find_if(split_groups.cbegin(), split_groups.cend(), [image](const std::vector<int>& g) {
            return std::find(g.cbegin(), g.cend(), image) != g.cend();
        });
        if (group == split_groups.cend())
            return;
        image = group->back() + 1;
    } else {
        ++image;
        loop = 1;
    }
    if (image >= split_image_filenames.size() || static_cast<size_t>(image) >= split_image_loop_amount.size())
        return;
    split_image_number = image;
    loop_number = std::min(loop, split_image_loop_amount[static_cast<size_t>(image)]);
    updateSplitImage();
    setSkipAndUndoByRules();
}

void Vantrel::startSplitter() { emit startSplitterSignal(); }
void Vantrel::startReset() { emit resetSignal(); }
void Vantrel::startSkipSplit() { emit skipSplitSignal(); }
void Vantrel::startUndoSplit() { emit undoSplitSignal(); }
void Vantrel::startPause() { emit pauseSignal(); }

// ---------------------------------------------------------------------------
// Live view, Max FPS and screenshots

void Vantrel::checkLiveImage()
{
    if (liveimageCheckBox->isChecked()) {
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
        regionError();
        return;
    }

    window_system->setProcessDpiAware();
    const cv::Mat capture = capture_region(*window_system, hwnd, rect);
    if (capture.empty())
        return;
    cv::Mat scaled;
    cv::resize(capture, scaled, cv::Size(DISPLAY_WIDTH, DISPLAY_HEIGHT));
    cv::Mat rgb;
    cv::cvtColor(scaled, rgb, cv::COLOR_BGRA2RGB);
    const QImage picture(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step), QImage::Format_RGB888);
    liveImage->setPixmap(QPixmap::fromImage(picture));
}

void Vantrel::takeScreenshot()
{
    const QString folder = splitimagefolderLineEdit->text();
    if (folder == QStringLiteral("No Folder Selected")) {
        splitImageDirectoryError();
        return;
    }
    if (!QFileInfo(folder).isDir()) {
        splitImageDirectoryNotFoundError();
        return;
    }
    if (window_title_reads_empty(window_system.get(), hwnd)) {
        regionError();
        return;
    }

    const QString path = first_free_screenshot_path(split_image_directory);
    const cv::Mat capture = capture_region(*window_system, hwnd, rect);
    if (capture.empty())
        return;
    cv::Mat picture;
    cv::cvtColor(capture, picture, cv::COLOR_BGRA2BGR);
    // A file that cannot be written is not opened; there is nothing to show.
    if (!write_png_file(path, picture))
        return;
    // Opened by its default application, independent of this one.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void Vantrel::checkFPS()
{
    const QString folder = splitimagefolderLineEdit->text();
    if (folder == QStringLiteral("No Folder Selected")) {
        splitImageDirectoryError();
        return;
    }
    if (!QFileInfo(folder).isDir()) {
        splitImageDirectoryNotFoundError();
        return;
    }
    const QStringList entries = list_split_image_folder(split_image_directory);
    cv::Mat first;
    for (const QString& entry : entries) {
        cv::Mat image = read_image_file(split_image_directory + entry, cv::IMREAD_COLOR);
        if (image.empty()) {
            imageTypeError(entry);
            return;
        }
        if (first.empty())
            first = std::move(image);
    }
    if (window_title_reads_empty(window_system.get(), hwnd)) {
        regionError();
        return;
    }
    if (first.empty())
        return;  // an empty folder: nothing to compare with

    cv::Mat reference;
    cv::cvtColor(first, first, cv::COLOR_BGR2RGB);
    cv::resize(first, reference, cv::Size(RESIZE_WIDTH, RESIZE_HEIGHT));
    const int method = comparisonmethodComboBox->currentIndex();

    // What a run does for each frame of an unmasked image, ten times.
    cv::Mat scaled;
    cv::Mat capture;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 10; ++i) {
        const cv::Mat frame = capture_region(*window_system, hwnd, rect);
        if (frame.empty())
            return;
        cv::resize(frame, scaled, cv::Size(RESIZE_WIDTH, RESIZE_HEIGHT));
        cv::cvtColor(scaled, capture, cv::COLOR_BGRA2RGB);
        switch (method) {
        case HISTOGRAMS:
            compare_histograms(reference, capture);
            break;
        case PHASH:
            compare_phash(reference, capture);
            break;
        default:
            compare_l2_norm(reference, capture);
            break;
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (elapsed <= 0.0)
        return;  // a clock too coarse to see the work
    fpsvalueLabel->setText(QString::number(static_cast<qint64>(10.0 / elapsed)));
}
