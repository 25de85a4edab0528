/*
 * Turns a video file or a folder of stills into timed frames and drives a RunEngine over them on a
 * simulated clock. prepare must come before run: it reads the first frame and fixes the frame size
 * and region that later frames are held to. During the run sleepFor and waitWithEvents only move
 * clock_; the engine's capture and quit queries then pull frames through pending_ into current_ up
 * to that time. Keys and dummy splits come back as events stamped with clock_, and drain decodes
 * whatever is left.
 */
#include "replay.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "image_forms.h"

namespace {

class VideoFileSource final : public FrameSource {
public:
    explicit VideoFileSource(cv::VideoCapture capture) : capture_(std::move(capture))
    {
        const double fps = capture_.get(cv::CAP_PROP_FPS);
        // A rate of zero, NaN or infinity gives no usable period, so 30 frames per second stands
        // in; a rate of 25 gives 0.04 s.
        nominal_period_ = fps > 0 && std::isfinite(fps) ? 1.0 / fps : 1.0 / 30.0;
        const double count = capture_.get(cv::CAP_PROP_FRAME_COUNT);
        // Converting NaN or infinity to an integer is undefined, hence the test first; 0 means the
        // count is unknown.
        count_ = count > 0 && std::isfinite(count) ? static_cast<qint64>(count) : 0;
    }

    bool next(cv::Mat& bgr, double& seconds) override
    {
        if (!capture_.read(bgr) || bgr.empty())
            return false;
        // Each frame at its own timestamp (variable frame rates included); a
        // container that gives none, or gives one that does not move on,
        // falls back to the nominal rate.
        double t = capture_.get(cv::CAP_PROP_POS_MSEC) / 1000.0;
        // With last_ at 1.00 and a period of 0.04, a second frame stamped 1.00 becomes 1.04. If
        // the next one says 1.02 it is still behind and becomes 1.08. The first frame has nothing
        // to be compared with and keeps any finite time.
        if (!std::isfinite(t) || (frames_ > 0 && t <= last_))
            t = frames_ > 0 ? last_ + nominal_period_ : 0.0;
        last_ = t;
        ++frames_;
        seconds = t;
        return true;
    }

    qint64 frameCountHint() const override { return count_; }

private:
    cv::VideoCapture capture_;
    double nominal_period_;
    qint64 count_ = 0;
    qint64 frames_ = 0;
    double last_ = 0.0;
};

class ImageFolderSource final : public FrameSource {
public:
    // `names` must already be in playing order, and `rate` above zero because next() divides by
    // it; open_frame_source sees to both.
    ImageFolderSource(const QString& folder, QStringList names, double rate)
        : folder_(folder), names_(std::move(names)), rate_(rate)
    {
    }

    bool next(cv::Mat& bgr, double& seconds) override
    {
        if (index_ >= names_.size())
            return false;
        bgr = read_image_file(QDir(folder_).filePath(names_.at(index_)), cv::IMREAD_COLOR);
        if (bgr.empty())
            return false;
        // Computed from the index instead of summed up, so rounding errors do not pile up: at 25
        // frames per second, index 50 is 2.0 s.
        seconds = static_cast<double>(index_) / rate_;
        ++index_;
        return true;
    }

    qint64 frameCountHint() const override { return names_.size(); }

private:
    QString folder_;
    QStringList names_;
    double rate_;
    qsizetype index_ = 0;
};

}  // namespace

std::unique_ptr<FrameSource> open_frame_source(const QString& path, double folderFrameRate, QString& error)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        // Written as a negation so that NaN is refused along with zero and negative rates.
        if (!(folderFrameRate > 0)) {
            error = QStringLiteral("%1 is a folder: give its frame rate with --frame-rate").arg(path);
            return nullptr;
        }
        // Numbered stills in numeric order: 2.png before 10.png.
        QStringList names = QDir(path).entryList(QDir::Files, QDir::NoSort);
        QCollator collator;
        collator.setNumericMode(true);
        std::sort(names.begin(), names.end(),
                  [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
        return std::make_unique<ImageFolderSource>(path, std::move(names), folderFrameRate);
    }
    if (!info.isFile()) {
        error = QStringLiteral("cannot open video %1: no such file").arg(path);
        return nullptr;
    }
    // OpenCV takes a byte string, so the name goes through Qt's file name encoding.
    cv::VideoCapture capture(QFile::encodeName(path).toStdString(), cv::CAP_ANY);
    if (!capture.isOpened()) {
        error = QStringLiteral("cannot open video %1: not a video this machine can read").arg(path);
        return nullptr;
    }
    return std::make_unique<VideoFileSource>(std::move(capture));
}

// ---------------------------------------------------------------------------

ReplayRunHost::ReplayRunHost(FrameSource& source, const ReplaySettings& settings)
    : source_(source), settings_(settings)
{
}

bool ReplayRunHost::prepare(const cv::Rect& region, std::optional<double> start, QString& error)
{
    double firstTime = 0.0;
    if (!source_.next(decoded_, firstTime)) {
        error = QStringLiteral("the recording has no frames");
        return false;
    }
    frame_size_ = decoded_.size();
    // cv::Rect::empty() also holds for a negative width or height, so those select the whole frame
    // too.
    region_ = region.empty() ? cv::Rect(cv::Point(), frame_size_) : region;
    // Intersecting with the frame leaves a region unchanged only if it lies inside. In a 1920x1080
    // frame, 1900,0,100,50 shrinks to a width of 20 and is refused.
    if ((region_ & cv::Rect(cv::Point(), frame_size_)) != region_) {
        error = QStringLiteral("the region %1,%2,%3,%4 does not lie within the %5x%6 frame")
                    .arg(region_.x)
                    .arg(region_.y)
                    .arg(region_.width)
                    .arg(region_.height)
                    .arg(frame_size_.width)
                    .arg(frame_size_.height);
        return false;
    }
    cv::cvtColor(decoded_(region_), pending_, cv::COLOR_BGR2BGRA);
    pending_time_ = firstTime;
    has_pending_ = true;
    ++frames_decoded_;
    if (onFrame)
        onFrame(pending_time_, pending_);
    // A start before the first frame is raised to that frame's time, so the advanceTo below puts a
    // picture into current_ before the engine asks for one.
    clock_ = start ? std::max(*start, firstTime) : firstTime;
    advanceTo(clock_);
    return true;
}

// Decodes one frame into pending_ and reports it to onFrame. A frame of another size ends the
// recording like a real end, since region_ was only checked against the first size; source_ended_
// then keeps the source from being asked again.
bool ReplayRunHost::readNext()
{
    double t = 0.0;
    if (source_ended_ || !source_.next(decoded_, t) || decoded_.size() != frame_size_) {
        source_ended_ = true;
        return false;
    }
    cv::cvtColor(decoded_(region_), pending_, cv::COLOR_BGR2BGRA);
    if (t > pending_time_)
        last_interval_ = t - pending_time_;
    pending_time_ = t;
    has_pending_ = true;
    ++frames_decoded_;
    if (onFrame)
        onFrame(pending_time_, pending_);
    return true;
}

// With frames at 0, 0.04 and 0.08, a time of 0.05 leaves 0.04 in current_ and 0.08 in pending_.
// Frames passed over are still decoded and reported, and an earlier time changes nothing: there is
// no way back.
void ReplayRunHost::advanceTo(double seconds)
{
    // The latest frame at or before the time is on screen.
    while (has_pending_ && pending_time_ <= seconds) {
        // Swapped, not assigned: cv::Mat copies share their pixels, so the next conversion into
        // pending_ would overwrite the picture in current_.
        std::swap(current_, pending_);
        current_time_ = pending_time_;
        has_pending_ = false;
        readNext();
    }
}

// Catches up with the clock first, because the waits move clock_ without reading frames. A last
// frame at 10.00 after an interval of 0.04 makes this true from 10.04 on.
bool ReplayRunHost::exhausted()
{
    advanceTo(clock_);
    // The last frame stays on screen for one frame period.
    return !has_pending_ && source_ended_ && clock_ >= current_time_ + last_interval_;
}

// engine_ is set only for the length of this call; the methods that use it test for null.
void ReplayRunHost::run(RunEngine& engine)
{
    engine_ = &engine;
    engine.runSplitter();
    // Where the run stopped, or where the recording ran out.
    if (!has_pending_ && source_ended_)
        clock_ = std::min(clock_, current_time_ + last_interval_);
    // A start that was refused never reached showRunStarted, so it gets no "end" event. engine_
    // must still be set here, as currentImageName reads it.
    if (runs_started_ > 0)
        emitEvent(QStringLiteral("end"), currentImageName(), engine.loopNumber(), std::nullopt);
    engine_ = nullptr;
}

// Overwrites pending_ again and again without touching current_ or the clock, so call it only
// after run. The frame pending at that point was reported when it was decoded and is not reported
// twice.
void ReplayRunHost::drain()
{
    while (readNext()) {
    }
}

void ReplayRunHost::waitForLoad()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// An option missing from the map counts as unchecked.
bool ReplayRunHost::isChecked(RunOption option)
{
    const auto found = settings_.options.find(option);
    return found != settings_.options.end() && found->second;
}

// An empty text stands for a key that is not set. sendKey compares its argument with "reset", so
// the spelling must stay the same in both places.
QString ReplayRunHost::keyText(TimerKey key)
{
    // The names only tell the keys apart here: nothing is pressed.
    switch (key) {
    case TimerKey::Split:
        return settings_.splitKeySet ? QStringLiteral("split") : QString();
    case TimerKey::Reset:
        return settings_.resetKeySet ? QStringLiteral("reset") : QString();
    case TimerKey::Pause:
        return settings_.pauseKeySet ? QStringLiteral("pause key") : QString();
    }
    return {};
}

// As the window's boxes hold them: two decimals, within their ranges.
void ReplayRunHost::setThreshold(double value)
{
    settings_.threshold = threshold_box_value(value);
}

void ReplayRunHost::setPauseSeconds(double value)
{
    settings_.pause = pause_box_value(value);
}

bool ReplayRunHost::quitRequested()
{
    return exhausted();
}

const cv::Mat& ReplayRunHost::captureForComparison(bool masked)
{
    advanceTo(clock_);
    return pipeline_.comparisonForm(current_, masked);
}

// Turns a key press into an event named after the key. The reset event carries loop 0 and a
// similarity measured here, the others the engine's own loop number and similarity.
bool ReplayRunHost::sendKey(const QString& keyName)
{
    if (engine_ == nullptr)
        return true;
    if (keyName == QLatin1String("reset")) {
        // The similarity that made the reset image match, on the frame now.
        const cv::Mat& capture = captureForComparison(!engine_->resetMask().empty());
        const double similarity =
            FramePipeline::compare(settings_.method, engine_->resetImage(), engine_->resetMask(), capture);
        emitEvent(keyName, engine_->resetImageName(), 0, similarity);
        return true;
    }
    emitEvent(keyName, currentImageName(), engine_->loopNumber(), engine_->similarity());
    return true;
}

// A later start overwrites run_start_, so it holds the time of the latest one.
void ReplayRunHost::showRunStarted()
{
    ++runs_started_;
    run_start_ = clock_;
}

// Only dummies are reported here, since they press no key that would bring them through sendKey.
void ReplayRunHost::splitDecided(int, int loop, bool dummy)
{
    if (dummy && engine_ != nullptr)
        emitEvent(QStringLiteral("dummy"), currentImageName(), loop, engine_->similarity());
}

// Nothing outside a run, or when the engine's image number lies outside its list of names.
std::optional<QString> ReplayRunHost::currentImageName() const
{
    if (engine_ == nullptr)
        return std::nullopt;
    const int n = engine_->splitImageNumber();
    const QStringList& names = engine_->splitImageFilenames();
    if (n < 0 || n >= names.size())
        return std::nullopt;
    return names.at(n);
}

void ReplayRunHost::emitEvent(const QString& event, std::optional<QString> image, int loop,
                              std::optional<double> similarity)
{
    if (onEvent)
        onEvent(ReplayEvent{clock_, event, std::move(image), loop, similarity});
}
