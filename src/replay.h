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

// The frames of a recording in order, each with its time in seconds.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // The next frame (BGR); false at the end.
    virtual bool next(cv::Mat& bgr, double& seconds) = 0;
    // How many frames there are, when known (for progress only); else 0.
    virtual qint64 frameCountHint() const = 0;

    // Told of what the source had to mend or leave out on the way (a still
    // that is no image, a timestamp that cannot be right), one message each.
    std::function<void(const QString& message)> onWarning;
};

// A video file OpenCV's reader opens, at its frames' own timestamps, or a
// folder of still images (numbered names, in numeric order) at `folderFrameRate`
// frames per second. Nothing, with `error` set, when neither opens.
std::unique_ptr<FrameSource> open_frame_source(const QString& path, double folderFrameRate, QString& error);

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
    QString folderText = QStringLiteral("No Folder Selected");
    double threshold = 0.9;
    double pause = 10.0;
    double fps = 60.0;
    int method = 0;
    std::map<RunOption, bool> options;
    bool splitKeySet = true;
    bool resetKeySet = true;
    bool pauseKeySet = true;
};

class ReplayRunHost final : public RunHost {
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

    // RunHost
    double now() override { return clock_; }
    // At least a microsecond: a frame that ends a rounding error short of
    // its grid line asks for a sleep the clock cannot add, and would be
    // compared again forever.
    void sleepFor(double seconds) override { clock_ += std::max(seconds, 1e-6); }
    void processEvents() override {}
    void waitWithEvents() override { clock_ += 0.001; }
    // The recording does not move on while an image loads.
    void waitForLoad() override;
    QString folderText() override { return settings_.folderText; }
    QString splitImageDirectory() override { return settings_.folderText; }
    double threshold() override { return settings_.threshold; }
    double pauseSeconds() override { return settings_.pause; }
    double fpsLimit() override { return settings_.fps; }
    int comparisonMethod() override { return settings_.method; }
    bool isChecked(RunOption option) override;
    QString keyText(TimerKey key) override;
    void setThreshold(double value) override;
    void setPauseSeconds(double value) override;
    bool startAllowed() override { return true; }
    bool quitRequested() override;
    bool chosenWindowOpen() override { return true; }
    const cv::Mat& captureForComparison(bool masked) override;
    bool sendKey(const QString& keyName) override;
    void showRunStarted() override;
    void showRunEnded() override {}
    void showStartCaption() override {}
    void showRefusal(const StartRefusal& refusal) override { refusals_.push_back(refusal); }
    void showSplitImage(const cv::Mat&, const QString&) override {}
    void showFileLabel(const QString&) override {}
    void showCountdown(const QString&) override {}
    void showLoopText(const QString&) override {}
    void showSimilarities(const QString&, const QString&) override {}
    void showMovesAllowed(bool, bool) override {}
    void reportKeyFailure(const QString&) override {}
    void splitDecided(int image, int loop, bool dummy) override;

private:
    bool readNext();
    void advanceTo(double seconds);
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
    qint64 frames_decoded_ = 0;

    std::vector<StartRefusal> refusals_;
    int runs_started_ = 0;
};
