// A recorded run played through the run engine: the video stands in for the
// game window, its own timestamps for the clock. The engine's waits move the
// clock instead of sleeping, so a replay goes as fast as frames decode and
// compare, and its splits fall where a live run on the same pictures would
// have put them.
#pragma once

#include <QString>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "frame_pipeline.h"
#include "run_engine.h"
#include "settings.h"

// The frames of a recording in order, each with its time in seconds.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // The next frame (BGR); false at the end.
    virtual bool next(cv::Mat& bgr, double& seconds) = 0;
    // How many frames there are, when known (for progress only); else 0.
    virtual qint64 frameCountHint() const = 0;

    // Told of what the source had to mend or leave out on the way (a still
    // that is no image, a timestamp that cannot be right), one message each;
    // the replay host tells here of frames it had to scale.
    std::function<void(const QString& message)> onWarning;
};

// The frame rates a folder of stills may be given. Far slower ones put frame
// times where the clock can no longer step by a frame period (or past any
// number), far faster ones frames closer than the clock tells apart.
constexpr double MIN_FOLDER_FRAME_RATE = 0.001;
constexpr double MAX_FOLDER_FRAME_RATE = 10000.0;

// A video file, opened with OpenCV's file readers only (no camera, no
// pipeline framework), at its frames' own timestamps, or a folder of still
// images (numbered names, in numeric order) at `folderFrameRate` frames per
// second. Nothing, with `error` set, when neither opens. Paths are byte-exact
// (file_io.h); a FIFO, device or socket is refused without being opened.
std::unique_ptr<FrameSource> open_frame_source(const QString& path, double folderFrameRate, QString& error);

// The order of a folder's stills: runs of ASCII digits by their value
// (2.png before 10.png, frame_9 before frame_10), everything else by UTF-16
// code unit; names equal by value (007 and 7) by their code units. The same
// under every locale. Negative, zero or positive as with strcmp.
int compare_still_names(const QString& a, const QString& b);

// The time of each frame of a video from the timestamps its reader reports.
// One that cannot be right (not finite, negative, above
// MAX_PLAUSIBLE_SECONDS, or more than a frame period before the frame
// before it) gives way to the frame's number over the nominal frame rate; a
// frame never comes at or before the one before it (such a one follows it by
// the nominal period).
class VideoTimestamps {
public:
    // About 116 days: no recording of a run is longer.
    static constexpr double MAX_PLAUSIBLE_SECONDS = 1e7;

    // `nominalFps` as the container declares it; outside the range a folder
    // of stills may be given (absent, or garbage): 30.
    explicit VideoTimestamps(double nominalFps);

    struct Placed {
        double seconds = 0.0;
        bool fellBack = false;  // the reported timestamp could not be right
    };
    Placed next(double reportedSeconds);
    double nominalFps() const { return fps_; }

private:
    double fps_;
    qint64 index_ = 0;
    double last_ = 0.0;
};

// What a replayed run did, at a time of the recording.
struct ReplayEvent {
    double time = 0.0;
    QString event;  // "split", "pause key", "reset", "dummy", "end"
    std::optional<QString> image;
    int loop = 0;
    std::optional<double> similarity;
};

// The window's controls, as a settings file and the options give them.
struct ReplaySettings {
    QString folderText = NO_FOLDER_SELECTED;
    double threshold = 0.9;
    double pause = 10.0;
    double fps = 60.0;
    int method = 0;
    std::map<RunOption, bool> options;
    bool splitKeySet = true;
    bool resetKeySet = true;
    bool pauseKeySet = true;
};

// The run's ports over a recording: its clock, its frames, the settings as
// the controls, the keys as events.
class ReplayRunHost final : public RunClock,
                            public RunControls,
                            public RunCapture,
                            public TimerOutput,
                            public RunObserver {
public:
    ReplayRunHost(FrameSource& source, const ReplaySettings& settings);

    // Every frame of the recording as it is decoded, cropped to the region,
    // BGRA: for measuring all images against the whole recording.
    std::function<void(double seconds, const cv::Mat& bgra)> onFrame;
    std::function<void(const ReplayEvent&)> onEvent;

    // Reads the first frame and places the clock at `start` (the first
    // frame's time when absent). `region` empty: the whole frame. false, with
    // `error` set, for a recording without frames or a region that does not
    // lie within the frame.
    bool prepare(const cv::Rect& region, std::optional<double> start, QString& error);

    RunPorts ports() { return RunPorts::of(*this); }

    // Runs the engine over the recording; the "end" event follows the run.
    // Refusals of the start checks are in refusals().
    void run(RunEngine& engine);
    // Decodes what the run did not reach, so that onFrame sees every frame.
    void drain();

    const std::vector<StartRefusal>& refusals() const { return refusals_; }
    int runsStarted() const { return runs_started_; }
    qint64 framesDecoded() const { return frames_decoded_; }
    cv::Size frameSize() const { return frame_size_; }
    double runStartTime() const { return run_start_; }
    // How often the run has looked at the frame on screen.
    qint64 captures() const { return captures_; }

    // RunClock
    double now() override { return clock_; }
    // To the next line of the frame grid, or, while the picture on screen
    // cannot change before a later line, to that line in one step: a gap in
    // the recording costs no more than a frame.
    void sleepFor(double seconds) override;
    void processEvents() override {}
    // A millisecond, as a live run's countdown steps.
    void waitWithEvents() override;
    // The recording does not move on while an image loads.
    void waitForLoad() override;

    // RunControls
    std::optional<QString> chosenFolder() override;
    QString splitImageDirectory() override { return settings_.folderText; }
    double threshold() override { return settings_.threshold; }
    double pauseSeconds() override { return settings_.pause; }
    double fpsLimit() override { return settings_.fps; }
    int comparisonMethod() override { return settings_.method; }
    bool isChecked(RunOption option) override;
    bool keySet(TimerKey key) override;
    void setThreshold(double value) override;
    void setPauseSeconds(double value) override;
    bool startAllowed() override { return true; }
    bool quitRequested() override;

    // RunCapture
    bool chosenWindowOpen() override { return true; }
    const cv::Mat& captureForComparison(bool masked) override;

    // TimerOutput: every key press is an event.
    bool press(TimerKey key) override;

    // RunObserver
    void runStarted() override;
    void refused(const StartRefusal& refusal) override { refusals_.push_back(refusal); }
    void splitDecided(int image, int loop, bool dummy) override;

private:
    bool readNext();
    void advanceTo(double seconds);
    double lastUnchangedGridLine(double next) const;
    void warn(const QString& message);
    bool exhausted();
    void emitEvent(const QString& event, std::optional<QString> image, int loop, std::optional<double> similarity);
    std::optional<QString> currentImageName() const;

    FrameSource& source_;
    ReplaySettings settings_;
    RunEngine* engine_ = nullptr;
    FramePipeline pipeline_;
    cv::Rect region_;
    cv::Size frame_size_;
    double clock_ = 0.0;
    double run_start_ = 0.0;

    // The frame on screen now and the one after it (read ahead, so that the
    // switch happens exactly at its timestamp).
    cv::Mat current_;  // BGRA, the region only
    double current_time_ = 0.0;
    cv::Mat pending_;
    double pending_time_ = 0.0;
    bool has_pending_ = false;
    bool source_ended_ = false;
    double last_interval_ = 1.0 / 30.0;
    cv::Mat decoded_;
    cv::Mat rescaled_;  // a frame of another size than the first, at the first's
    bool size_change_told_ = false;
    qint64 frames_decoded_ = 0;
    qint64 captures_ = 0;

    std::vector<StartRefusal> refusals_;
    int runs_started_ = 0;
};
