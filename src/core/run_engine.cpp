#include "run_engine.h"

#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <utility>

#include "capture_actions.h"
#include "file_io.h"
#include "frame_pipeline.h"
#include "image_size.h"
#include "split_parser.h"

double threshold_box_value(double value) { return std::clamp(std::round(value * 100) / 100, 0.0, 1.0); }

double pause_box_value(double value) { return std::clamp(std::round(value * 100) / 100, 0.0, 999999999.0); }

RunEngine::RunEngine(const RunPorts& ports)
    : clock_(ports.clock),
      controls_(ports.controls),
      capture_(ports.capture),
      timer_(ports.timer),
      observer_(ports.observer)
{
    split_image_loader_.setMaxThreadCount(1);
}

RunEngine::~RunEngine() = default;

// ---------------------------------------------------------------------------
// The run routine

void RunEngine::runSplitter()
{
    // At most one run. A start asked for during a run is dropped; once the
    // run has been reset (or has ended) but not yet returned, the next run
    // follows it, outside it.
    if (state_ != RunState::Idle) {
        if (state_ == RunState::Stopping)
            start_requested_after_reset_ = true;
        return;
    }
    struct BackToIdle {
        RunState& state;
        ~BackToIdle() { state = RunState::Idle; }
    } backToIdle{state_};

    // Auto Start On Reset, and a start request taken up while a run ended,
    // start the routine over from its checks. It is a loop, so a new run
    // never nests inside the one that ended.
    bool restarting = false;
    for (;;) {
        state_ = RunState::Checking;
        early_requests_.clear();
        const std::optional<StartRefusal> refusal = runStartChecks();
        // The window closed while the checks decoded the images.
        if (controls_.quitRequested())
            return;
        if (refusal) {
            observer_.refused(*refusal);
            if (restarting)
                showRunEnd();
            return;
        }
        // Requests taken up by the modal loops of earlier refusals are over.
        start_requested_after_reset_ = false;
        state_ = RunState::Starting;
        observer_.runStarted();
        clock_.processEvents();
        split_image_number_ = 0;
        loop_number_ = 1;
        number_of_split_images_ = static_cast<int>(split_image_filenames_.size());
        split_below_threshold_ = false;
        run_start_time_ = clock_.now();
        split_image_fault_.reset();

        const RunEnd end = runSplitImages();
        enter(RunState::Ending);
        restarting = false;
        switch (end) {
        case RunEnd::Quit:
            return;
        case RunEnd::Fault: {
            const StartRefusal fault = *split_image_fault_;
            observer_.movesAllowed(false, false);
            observer_.refused(fault);
            showRunEnd();
            break;
        }
        case RunEnd::Finished:
            showRunEnd();
            break;
        case RunEnd::Reset:
            if (controls_.isChecked(RunOption::AutoStartOnReset)) {
                restarting = true;
                continue;
            }
            showRunEnd();
            break;
        }
        // The runner pressed the split key right after a reset (or as the run
        // ended): the timer has started again, so a new run follows at once.
        if (!start_requested_after_reset_ || controls_.quitRequested() || !controls_.startAllowed())
            return;
    }
}

void RunEngine::enter(RunState phase)
{
    // A reset stays in force until the routine has returned.
    if (state_ != RunState::Stopping)
        state_ = phase;
}

void RunEngine::showRunEnd()
{
    state_ = RunState::Stopping;
    observer_.runEnded();
    clock_.processEvents();
    // A reset key that could not be sent stays in sight after the run.
    if (key_failure_)
        observer_.fileLabelShown(*key_failure_);
}

std::optional<StartRefusal> RunEngine::runStartChecks()
{
    if (auto refusal = check_capture_ready(controls_.chosenFolder(), [this] { return capture_.chosenWindowOpen(); }))
        return refusal;

    const QString directory = controls_.splitImageDirectory();
    split_image_filenames_ = list_split_image_folder(directory);
    StartCheckOptions options;
    options.custom_thresholds = controls_.isChecked(RunOption::CustomThresholds);
    options.custom_pause_times = controls_.isChecked(RunOption::CustomPauseTimes);
    options.group_dummy_splits = controls_.isChecked(RunOption::GroupDummySplits);
    options.pause_key_set = controls_.keySet(TimerKey::Pause);
    options.reset_key_set = controls_.keySet(TimerKey::Reset);
    if (auto refusal = checkSplitImageEntries(directory, options))
        return refusal;
    if (controls_.quitRequested())
        return std::nullopt;

    if (!controls_.keySet(TimerKey::Split))
        return StartRefusal{StartRefusalKind::SplitHotkey, {}};

    std::optional<QString> resetName;
    if (const qsizetype index = reset_image_index(split_image_filenames_); index >= 0)
        resetName = split_image_filenames_.at(index);
    findResetImage();
    if (controls_.quitRequested())
        return std::nullopt;
    if (auto refusal = check_reset_image(split_image_filenames_, resetName, options))
        return refusal;
    // The reset image passed its check a moment ago; a file replaced since
    // then must not leave a run whose reset image silently never matches.
    if (resetName && reset_image_.empty()) {
        const bool masked = (flags_from_filename(*resetName) & MASK_FLAG) != 0;
        return image_load_fault(directory, *resetName,
                                split_image_file_failure(split_image_file_path(directory, *resetName), masked));
    }

    plan_ = build_split_plan(split_image_filenames_, options.group_dummy_splits);
    SplitPlan checked;
    checked.split_image_loop_amount = plan_.split_image_loop_amount;
    return check_split_plan(checked, options.group_dummy_splits);
}

template <typename Work>
std::optional<std::invoke_result_t<Work>> RunEngine::inBackground(Work work)
{
    QFuture<std::invoke_result_t<Work>> done = QtConcurrent::run(&split_image_loader_, std::move(work));
    // Events are processed at least once, however fast the work.
    do {
        clock_.waitForLoad();
    } while (!done.isFinished() && !controls_.quitRequested());
    if (!done.isFinished())
        return std::nullopt;
    return done.result();
}

std::optional<StartRefusal> RunEngine::checkSplitImageEntries(const QString& directory,
                                                              const StartCheckOptions& options)
{
    // Decoding every image of a folder of large screenshots takes seconds:
    // the loading thread does it, in listing order, while the window answers.
    // A quit stops the work after the image being decoded.
    const auto stop = std::make_shared<std::atomic_bool>(false);
    std::optional<std::optional<StartRefusal>> refusal =
        inBackground([directory, names = split_image_filenames_, options, stop] {
            return check_split_image_entries(directory, names, options, [&stop] { return stop->load(); });
        });
    if (!refusal) {
        stop->store(true);
        return std::nullopt;
    }
    return *refusal;
}

void RunEngine::findResetImage()
{
    reset_image_name_.reset();
    reset_image_ = PreparedImage();
    reset_image_threshold_.reset();

    const qsizetype index = reset_image_index(split_image_filenames_);
    if (index < 0)
        return;
    // It is never a split image: it leaves the numbering of the others.
    const QString name = split_image_filenames_.takeAt(index);
    reset_image_name_ = name;
    reset_image_threshold_ = threshold_from_filename(name);
    reset_image_pause_time_ = pause_from_filename(name).value_or(0.0);

    const bool masked = (flags_from_filename(name) & MASK_FLAG) != 0;
    const QString path = split_image_file_path(controls_.splitImageDirectory(), name);
    std::optional<ComparisonForm> form = inBackground([path, masked] { return load_comparison_form(path, masked); });
    if (form)
        reset_image_ = PreparedImage(form->image, masked ? form->mask : cv::Mat());
}

RunEngine::RunEnd RunEngine::runSplitImages()
{
    // From here on the position is the run's own: undo and skip act on it,
    // also while the first image loads (unless the run was already reset).
    enter(RunState::Comparing);
    takeEarlyRequests();
    while (split_image_number_ < number_of_split_images_) {
        updateSplitImage();
        if (split_image_fault_)
            return RunEnd::Fault;

        if (!compareFrames(clock_.now()))
            return runEndKind();
        observer_.splitDecided(split_image_number_, loop_number_, (flags_ & DUMMY_FLAG) != 0);

        // A dummy image advances without a delay and without a key.
        if (!(flags_ & DUMMY_FLAG)) {
            if (split_delay_ > 0 && !delayCountdown())
                return runEndKind();
            sendTimerKey((flags_ & PAUSE_FLAG) ? TimerKey::Pause : TimerKey::Split);
        }

        const int repeats = positionWithinPlan() ? plan_.split_image_loop_amount[split_image_number_] : 1;
        loop_number_ = loop_number_ < repeats ? loop_number_ + 1 : 1;
        if (controls_.isChecked(RunOption::Loop) && split_image_number_ == number_of_split_images_ - 1
            && loop_number_ == 1)
            split_image_number_ = 0;
        else if (loop_number_ == 1)
            ++split_image_number_;
        if (split_image_number_ >= number_of_split_images_)
            break;  // the last split ends the run at once, without a pause

        if (!pauseCountdown())
            return runEndKind();
    }
    return RunEnd::Finished;
}

// ---------------------------------------------------------------------------
// The current split image

void RunEngine::updateSplitImage()
{
    // Called by an undo or skip that was handled while a large image loads
    // (below): the load starts over at the new position once this returns.
    if (split_image_loading_) {
        split_image_reload_ = true;
        return;
    }
    split_image_fault_.reset();

    const QString directory = controls_.splitImageDirectory();
    QString name;
    bool masked = false;
    std::optional<SplitImageForms> forms;
    while (!forms) {
        if (split_image_number_ < 0 || split_image_number_ >= split_image_filenames_.size())
            return;
        name = split_image_filenames_.at(split_image_number_);
        split_image_path_ = split_image_file_path(directory, name);
        flags_ = flags_from_filename(name);
        masked = (flags_ & MASK_FLAG) != 0;
        forms = loadSplitImage(split_image_path_, masked);
        if (!forms && !split_image_reload_)
            return;  // the run ends at its next end test
        split_image_reload_ = false;
    }

    // The folder may have changed since the run started, and a settings load
    // may have checked the custom boxes: everything is read and checked
    // before anything is shown, and a fault ends the run at its next test.
    std::optional<double> customPause;
    std::optional<double> customThreshold;
    if (forms->failure != ImageLoadFailure::None)
        split_image_fault_ = image_load_fault(directory, name, forms->failure);
    else if ((flags_ & PAUSE_FLAG) && !controls_.keySet(TimerKey::Pause))
        split_image_fault_ = StartRefusal{StartRefusalKind::PauseHotkey, {}};
    else if (controls_.isChecked(RunOption::CustomPauseTimes) && !(customPause = pause_from_filename(name)))
        split_image_fault_ = StartRefusal{StartRefusalKind::CustomPause, name};
    else if (controls_.isChecked(RunOption::CustomThresholds) && !(customThreshold = threshold_from_filename(name)))
        split_image_fault_ = StartRefusal{StartRefusalKind::CustomThreshold, name};
    if (split_image_fault_) {
        split_image_ = PreparedImage();
        return;
    }

    split_image_display_ = std::move(forms->display);
    key_failure_.reset();
    observer_.splitImageShown(split_image_display_, name);

    split_image_ = PreparedImage(forms->comparison.image, masked ? forms->comparison.mask : cv::Mat());

    if (customPause)
        controls_.setPauseSeconds(*customPause);
    if (customThreshold)
        controls_.setThreshold(*customThreshold);
    split_delay_ = delay_from_filename(name);
    observer_.loopShown(loop_number_);

    split_below_threshold_ = false;
    similarity_ = 0.0;
    highest_similarity_ = 0.001;
}

std::optional<SplitImageForms> RunEngine::loadSplitImage(const QString& path, bool masked)
{
    // An image up to the size of a large screen decodes within tens of
    // milliseconds: in place, with no events processed, as the run has always
    // done. So do files refused from their header.
    const std::optional<cv::Size> declared = image_file_declared_size(path);
    const bool large = declared ? image_size_allowed(*declared)
                                      && static_cast<qint64>(declared->width) * declared->height > IN_PLACE_DECODE_PIXELS
                                : read_regular_file_head(path, IMAGE_HEADER_PEEK_BYTES + 1).bytes.size()
                                      > IMAGE_HEADER_PEEK_BYTES;
    if (!large)
        return load_split_image_forms(path, masked);

    // A large one decodes on the loading thread while events are processed,
    // as between frames. A reset or a closed window ends the wait at once; an
    // undo or skip asks for the load to start over at the new position. An
    // abandoned load is cancelled, or, when already decoding, finishes
    // unseen; the loading thread takes one at a time, so abandoned loads
    // never pile up.
    const bool running = state_ != RunState::Idle && state_ != RunState::Checking && state_ != RunState::Stopping;
    QFuture<SplitImageForms> loading =
        QtConcurrent::run(&split_image_loader_, load_split_image_forms, path, masked);
    split_image_loading_ = true;
    // Events are processed at least once, however fast the decoding.
    do {
        clock_.waitForLoad();
    } while (!loading.isFinished() && !split_image_reload_ && !(running && runEndRequested()));
    split_image_loading_ = false;
    if (!loading.isFinished() || split_image_reload_) {
        loading.cancel();
        return std::nullopt;
    }
    return loading.result();
}

// ---------------------------------------------------------------------------
// Frames, delay and pause

bool RunEngine::compareFrames(double frameOrigin)
{
    enter(RunState::Comparing);
    for (;;) {
        const bool windowOpen = capture_.chosenWindowOpen();
        if (!windowOpen)
            reset();

        // The reset image is compared first; its capture serves the split
        // image too when the masking is the same.
        bool captured = false;
        bool capturedMasked = false;
        cv::Mat capture;
        if (windowOpen && shouldCheckResetImage()) {
            capturedMasked = !reset_image_.mask().empty();
            capture = capture_.captureForComparison(capturedMasked);
            captured = true;
            if (resetImageMatches(capture)) {
                sendTimerKey(TimerKey::Reset);
                reset();
            }
        }

        if (runEndRequested())
            return false;

        const bool masked = (flags_ & MASK_FLAG) != 0;
        if (!captured || capturedMasked != masked)
            capture = capture_.captureForComparison(masked);
        similarity_ = split_image_.similarity(controls_.comparisonMethod(), capture);

        std::optional<double> live;
        if (controls_.isChecked(RunOption::ShowLiveSimilarity))
            live = similarity_;
        if (similarity_ > highest_similarity_)
            highest_similarity_ = similarity_;
        std::optional<double> highest;
        if (controls_.isChecked(RunOption::ShowHighestSimilarity))
            highest = highest_similarity_;
        observer_.similaritiesShown(live, highest);
        showMovesByRules();

        const double threshold = controls_.threshold();
        if (flags_ & BELOW_FLAG) {
            if (!split_below_threshold_) {
                if (similarity_ >= threshold) {
                    // Armed: the next frame follows at once, unpaced.
                    split_below_threshold_ = true;
                    continue;
                }
            } else if (similarity_ < threshold) {
                split_below_threshold_ = false;
                return true;
            }
        } else if (similarity_ >= threshold) {
            return true;
        }

        // Frames keep to the grid of whole periods after the frame origin: a
        // slow frame moves to the next multiple instead of shifting the grid.
        const double period = 1.0 / controls_.fpsLimit();
        clock_.sleepFor(frame_sleep_seconds(clock_.now() - frameOrigin, period));
        clock_.processEvents();
    }
}

bool RunEngine::delayCountdown()
{
    enter(RunState::Delay);
    observer_.movesAllowed(false, false);
    clearSplitImageDisplay();
    const double delaySeconds = split_delay_ / 1000.0;
    // A reset drops the pending split: no key is sent.
    return countdown(Countdown::Delay, [delaySeconds] { return delaySeconds; },
                     split_image_number_, loop_number_);
}

bool RunEngine::pauseCountdown()
{
    enter(RunState::Pause);
    const int pausedImage = split_image_number_;
    const int pausedLoop = loop_number_;
    clearSplitImageDisplay();
    observer_.loopShown(std::nullopt);
    showMovesByRules();
    clock_.processEvents();
    // The pause box is read at every step: a change shortens or lengthens it.
    return countdown(Countdown::Pause, [this] { return controls_.pauseSeconds(); }, pausedImage, pausedLoop);
}

bool RunEngine::countdown(Countdown kind, const std::function<double()>& seconds, int image, int loop)
{
    const double start = clock_.now();
    for (;;) {
        const double total = seconds();
        const double passed = clock_.now() - start;
        if (!(passed < total))
            return true;
        observer_.countdownShown(kind, total - passed);
        if (!capture_.chosenWindowOpen())
            reset();
        if (runEndRequested())
            return false;
        // An undo or skip (taken during a pause only) ends it: the new
        // position is compared at once.
        if (split_image_number_ != image || loop_number_ != loop)
            return true;
        if (shouldCheckResetImage() && resetImageMatches(capture_.captureForComparison(!reset_image_.mask().empty()))) {
            sendTimerKey(TimerKey::Reset);
            reset();
            return false;
        }
        clock_.waitWithEvents();
    }
}

void RunEngine::clearSplitImageDisplay()
{
    // The file label keeps a key failure in sight instead of going blank.
    observer_.fileLabelShown(key_failure_ ? FileLabel(*key_failure_) : FileLabel());
}

bool RunEngine::shouldCheckResetImage()
{
    return !reset_image_.empty() && clock_.now() - run_start_time_ > reset_image_pause_time_;
}

bool RunEngine::resetImageMatches(const cv::Mat& capture)
{
    // The reset image's own threshold, unrounded.
    return reset_image_threshold_
           && reset_image_.similarity(controls_.comparisonMethod(), capture)
                  >= *reset_image_threshold_;
}

void RunEngine::sendTimerKey(TimerKey key)
{
    if (!controls_.keySet(key) || timer_.press(key))
        return;
    key_failure_ = key;
    observer_.keyNotSent(key);
}

// ---------------------------------------------------------------------------
// End tests and the undo/skip rules

bool RunEngine::runEndRequested()
{
    return controls_.quitRequested() || split_image_fault_ || state_ == RunState::Stopping;
}

RunEngine::RunEnd RunEngine::runEndKind()
{
    if (controls_.quitRequested())
        return RunEnd::Quit;
    if (split_image_fault_)
        return RunEnd::Fault;
    return RunEnd::Reset;
}

void RunEngine::showMovesByRules()
{
    observer_.movesAllowed(undoAllowedByRules(), skipAllowedByRules());
}

bool RunEngine::skipAllowedByRules() const
{
    const int last = number_of_split_images_ - 1;
    const int repeats = positionWithinPlan() ? plan_.split_image_loop_amount[split_image_number_] : 1;
    if (split_image_number_ >= last && loop_number_ >= repeats)
        return false;
    if (!controls_.isChecked(RunOption::GroupDummySplits))
        return true;
    // Skipping moves to the next group, which needs a second non-dummy image
    // ahead.
    int nonDummies = 0;
    const int end = std::min(last, static_cast<int>(plan_.dummy_splits_array.size()) - 1);
    for (int i = std::max(split_image_number_, 0); i <= end && nonDummies < 2; ++i) {
        if (!plan_.dummy_splits_array[static_cast<size_t>(i)])
            ++nonDummies;
    }
    return nonDummies > 1;
}

bool RunEngine::undoAllowedByRules() const
{
    return !(split_image_number_ == 0 && loop_number_ == 1);
}

bool RunEngine::runTakesMoves()
{
    // Not before the first frame, not during a delay (the split is already
    // decided) and not once the run has been reset.
    return (state_ == RunState::Comparing || state_ == RunState::Pause) && !runEndRequested();
}

bool RunEngine::positionWithinPlan() const
{
    return split_image_number_ >= 0 && split_image_number_ < split_image_filenames_.size()
           && static_cast<size_t>(split_image_number_) < plan_.split_image_loop_amount.size() && loop_number_ >= 1
           && loop_number_ <= plan_.split_image_loop_amount[static_cast<size_t>(split_image_number_)];
}

// ---------------------------------------------------------------------------
// Run controls

void RunEngine::reset()
{
    // During the checks the reset waits for the run they start, which it
    // then ends at once; once the run has shown "Running.." it leaves at its
    // next end test.
    if (state_ == RunState::Checking) {
        early_requests_.push_back(EarlyRequest::Reset);
        return;
    }
    if (state_ != RunState::Idle)
        state_ = RunState::Stopping;
    observer_.resetTaken();
}

void RunEngine::takeEarlyRequests()
{
    for (const EarlyRequest request : std::exchange(early_requests_, {})) {
        switch (request) {
        case EarlyRequest::Undo:
            undoMove();
            break;
        case EarlyRequest::Skip:
            skipMove();
            break;
        case EarlyRequest::Reset:
            reset();
            break;
        }
    }
}

void RunEngine::undoSplit()
{
    if (state_ == RunState::Checking || state_ == RunState::Starting) {
        early_requests_.push_back(EarlyRequest::Undo);
        return;
    }
    if (!undoMove())
        return;
    updateSplitImage();
    showMovesByRules();
}

void RunEngine::skipSplit()
{
    if (state_ == RunState::Checking || state_ == RunState::Starting) {
        early_requests_.push_back(EarlyRequest::Skip);
        return;
    }
    if (!skipMove())
        return;
    updateSplitImage();
    showMovesByRules();
}

bool RunEngine::undoMove()
{
    // Judged on the position now: an earlier request taken up at the same
    // event-processing point may have moved it since the buttons were set.
    if (!runTakesMoves() || !undoAllowedByRules() || !positionWithinPlan())
        return false;
    const bool grouping = controls_.isChecked(RunOption::GroupDummySplits);
    if (!grouping && loop_number_ != 1) {
        --loop_number_;
    } else if (grouping) {
        // Back to the start of the group before the current one; in the
        // first group the position stays and the image is loaded again.
        const std::vector<std::vector<int>>& groups = plan_.split_groups;
        for (size_t group = 1; group < groups.size(); ++group) {
            const std::vector<int>& members = groups[group];
            if (std::find(members.cbegin(), members.cend(), split_image_number_) == members.cend())
                continue;
            if (!groups[group - 1].empty())
                split_image_number_ = groups[group - 1].front();
            break;
        }
        loop_number_ = std::min(loop_number_, plan_.split_image_loop_amount[static_cast<size_t>(split_image_number_)]);
    } else {
        --split_image_number_;
        loop_number_ = plan_.split_image_loop_amount[static_cast<size_t>(split_image_number_)];
    }
    return true;
}

bool RunEngine::skipMove()
{
    if (!runTakesMoves() || !skipAllowedByRules() || !positionWithinPlan())
        return false;
    int image = split_image_number_;
    int loop = loop_number_;
    const bool grouping = controls_.isChecked(RunOption::GroupDummySplits);
    if (!grouping && loop < plan_.split_image_loop_amount[static_cast<size_t>(image)]) {
        ++loop;
    } else if (grouping) {
        // To the first image of the next group.
        const std::vector<std::vector<int>>& groups = plan_.split_groups;
        const auto group = std::find_if(groups.cbegin(), groups.cend(), [image](const std::vector<int>& g) {
            return std::find(g.cbegin(), g.cend(), image) != g.cend();
        });
        if (group == groups.cend())
            return false;
        image = group->back() + 1;
    } else {
        ++image;
        loop = 1;
    }
    if (image >= split_image_filenames_.size() || static_cast<size_t>(image) >= plan_.split_image_loop_amount.size())
        return false;
    split_image_number_ = image;
    loop_number_ = std::min(loop, plan_.split_image_loop_amount[static_cast<size_t>(image)]);
    return true;
}

void RunEngine::moveTo(int splitImageNumber, int loopNumber)
{
    split_image_number_ = splitImageNumber;
    loop_number_ = loopNumber;
    updateSplitImage();
}
