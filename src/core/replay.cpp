#include "replay.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <opencv2/videoio/registry.hpp>

#include "file_io.h"
#include "image_forms.h"
#include "image_size.h"

namespace {

void tell(const FrameSource& source, const QString& message)
{
    if (source.onWarning)
        source.onWarning(message);
}

QString secondsText(double seconds)
{
    return QString::number(seconds, 'g', 12);
}

class VideoFileSource final : public FrameSource {
public:
    // FFmpeg gives each frame's own time. OpenCV's own MJPEG reader gives its
    // position, the time of the frame after the one read, computed with a
    // rounding error; AVI files have a constant frame rate, so its frames are
    // timed by their number, as FFmpeg times them.
    enum class FrameTimes { FromTheReader, ByNumber };

    VideoFileSource(cv::VideoCapture capture, FrameTimes frameTimes)
        : capture_(std::move(capture)), frame_times_(frameTimes), times_(capture_.get(cv::CAP_PROP_FPS))
    {
        const double count = capture_.get(cv::CAP_PROP_FRAME_COUNT);
        count_ = count > 0 && count < 1e15 ? static_cast<qint64>(count) : 0;
    }

    bool next(cv::Mat& bgr, double& seconds) override
    {
        try {
            if (!capture_.read(bgr) || bgr.empty())
                return false;
        } catch (const cv::Exception& e) {
            tell(*this, QStringLiteral("the video could not be read past frame %1: %2")
                            .arg(frames_)
                            .arg(QString::fromStdString(e.what()).trimmed()));
            return false;
        }
        const double reported = frame_times_ == FrameTimes::ByNumber
                                    ? static_cast<double>(frames_) / times_.nominalFps()
                                    : capture_.get(cv::CAP_PROP_POS_MSEC) / 1000.0;
        const VideoTimestamps::Placed placed = times_.next(reported);
        if (placed.fellBack && !fallback_told_) {
            fallback_told_ = true;
            tell(*this, QStringLiteral("frame %1 has the timestamp %2 s, which cannot be right: such frames are "
                                       "timed by their number at %3 frames per second")
                            .arg(frames_)
                            .arg(secondsText(reported))
                            .arg(times_.nominalFps()));
        }
        ++frames_;
        seconds = placed.seconds;
        return true;
    }

    qint64 frameCountHint() const override { return count_; }

private:
    cv::VideoCapture capture_;
    FrameTimes frame_times_;
    VideoTimestamps times_;
    qint64 count_ = 0;
    qint64 frames_ = 0;
    bool fallback_told_ = false;
};

class ImageFolderSource final : public FrameSource {
public:
    ImageFolderSource(const QString& folder, QStringList names, double rate)
        : folder_(folder), names_(std::move(names)), rate_(rate)
    {
    }

    bool next(cv::Mat& bgr, double& seconds) override
    {
        // A still that does not decode is left out: its time slot stays a
        // gap, the picture before it stays on screen.
        while (index_ < names_.size()) {
            const qsizetype index = index_++;
            const QString path = folderEntryPath(folder_, names_.at(index));
            bgr = read_image_file(path, cv::IMREAD_COLOR);
            if (!bgr.empty()) {
                seconds = static_cast<double>(index) / rate_;
                return true;
            }
            tell(*this, QStringLiteral("skipped still %1: %2").arg(display_text(names_.at(index)), whyUnread(path)));
        }
        return false;
    }

    qint64 frameCountHint() const override { return names_.size(); }

    static QString folderEntryPath(const QString& folder, const QString& name)
    {
        return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
    }

private:
    static QString whyUnread(const QString& path)
    {
        if (!is_regular_file(path))
            return QStringLiteral("not a regular file");
        const std::optional<cv::Size> size = image_file_declared_size(path);
        if (size && !image_size_allowed(*size))
            return QStringLiteral("%1x%2 pixels, above the limit of %3 megapixels")
                .arg(size->width)
                .arg(size->height)
                .arg(MAX_IMAGE_PIXELS / 1'000'000);
        return QStringLiteral("not an image that can be read");
    }

    QString folder_;
    QStringList names_;
    double rate_;
    qsizetype index_ = 0;
};

std::unique_ptr<FrameSource> openStillFolder(const QString& path, double rate, QString& error)
{
    if (!(rate > 0)) {
        error = QStringLiteral("%1 is a folder: give its frame rate with --frame-rate").arg(display_text(path));
        return nullptr;
    }
    if (!(rate >= MIN_FOLDER_FRAME_RATE && rate <= MAX_FOLDER_FRAME_RATE)) {
        error = QStringLiteral("the frame rate %1 for the stills in %2 lies outside %3 to %4 frames per second")
                    .arg(rate)
                    .arg(display_text(path))
                    .arg(MIN_FOLDER_FRAME_RATE)
                    .arg(MAX_FOLDER_FRAME_RATE);
        return nullptr;
    }
    const std::optional<QStringList> entries = list_folder_entries(path);
    if (!entries) {
        error = QStringLiteral("cannot list the folder %1").arg(display_text(path));
        return nullptr;
    }
    // Every entry but folders and hidden files (a file manager's thumbnails
    // and the like); what is no image is told of as it comes up.
    QStringList names;
    for (const QString& name : *entries) {
        if (!name.startsWith(QLatin1Char('.')) && !is_directory(ImageFolderSource::folderEntryPath(path, name)))
            names.append(name);
    }
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return compare_still_names(a, b) < 0; });
    return std::make_unique<ImageFolderSource>(path, std::move(names), rate);
}

// Why a path that is there is no video file.
QString notRegularFileKind(FileKind kind)
{
    switch (kind) {
    case FileKind::Fifo:
        return QStringLiteral("a FIFO");
    case FileKind::CharacterDevice:
        return QStringLiteral("a character device");
    case FileKind::BlockDevice:
        return QStringLiteral("a block device");
    case FileKind::Socket:
        return QStringLiteral("a socket");
    default:
        return QStringLiteral("neither a file nor a folder");
    }
}

// The readers for files, in the order tried. FFmpeg reads every container and
// codec the others do; OpenCV's own MJPEG reader writes its complaints about
// a file it cannot read on stderr, so it stands in only where FFmpeg is not
// built in.
std::vector<cv::VideoCaptureAPIs> fileBackends()
{
    std::vector<cv::VideoCaptureAPIs> backends;
    for (const cv::VideoCaptureAPIs api : {
             cv::CAP_FFMPEG,
#ifdef _WIN32
             cv::CAP_MSMF,
#endif
         }) {
        if (cv::videoio_registry::hasBackend(api))
            backends.push_back(api);
    }
    if (backends.empty() && cv::videoio_registry::hasBackend(cv::CAP_OPENCV_MJPEG))
        backends.push_back(cv::CAP_OPENCV_MJPEG);
    return backends;
}

std::unique_ptr<FrameSource> openVideoFile(const QString& path, QString& error)
{
    QString why;
    const FileKind kind = file_kind(path, &why);
    if (kind == FileKind::Missing || kind == FileKind::Unreadable) {
        error = QStringLiteral("cannot open video %1: %2")
                    .arg(display_text(path), kind == FileKind::Missing ? QStringLiteral("no such file") : why);
        return nullptr;
    }
    if (kind != FileKind::RegularFile) {
        error = QStringLiteral("cannot open video %1: not a regular file (%2)")
                    .arg(display_text(path), notRegularFileKind(kind));
        return nullptr;
    }
    // A file that may not be read says so, rather than "not a video".
    if (const std::optional<QString> problem = read_access_problem(path)) {
        error = QStringLiteral("cannot open video %1: %2").arg(display_text(path), *problem);
        return nullptr;
    }
    for (const cv::VideoCaptureAPIs api : fileBackends()) {
        // FFmpeg takes a name in UTF-8 on Windows; OpenCV's own readers
        // (Media Foundation, MJPEG) take it in the active code page.
        const std::string name =
            library_path(path, api == cv::CAP_FFMPEG ? NarrowNames::Utf8 : NarrowNames::ActiveCodePage);
        if (name.empty())
            continue;
        cv::VideoCapture capture;
        try {
            if (capture.open(name, api) && capture.isOpened())
                return std::make_unique<VideoFileSource>(std::move(capture),
                                                         api == cv::CAP_OPENCV_MJPEG
                                                             ? VideoFileSource::FrameTimes::ByNumber
                                                             : VideoFileSource::FrameTimes::FromTheReader);
        } catch (const cv::Exception&) {
            // Not this reader's kind of file.
        }
    }
    error = QStringLiteral("cannot open video %1: not a video this machine can read").arg(display_text(path));
    return nullptr;
}

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

}  // namespace

std::unique_ptr<FrameSource> open_frame_source(const QString& path, double folderFrameRate, QString& error)
{
    if (is_directory(path))
        return openStillFolder(path, folderFrameRate, error);
    return openVideoFile(path, error);
}

int compare_still_names(const QString& a, const QString& b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (isAsciiDigit(a.at(i)) && isAsciiDigit(b.at(j))) {
            // Two runs of digits: by value, that is by length without the
            // leading zeros, then digit by digit.
            qsizetype endA = i;
            while (endA < a.size() && isAsciiDigit(a.at(endA)))
                ++endA;
            qsizetype endB = j;
            while (endB < b.size() && isAsciiDigit(b.at(endB)))
                ++endB;
            while (i + 1 < endA && a.at(i) == QLatin1Char('0'))
                ++i;
            while (j + 1 < endB && b.at(j) == QLatin1Char('0'))
                ++j;
            if (endA - i != endB - j)
                return endA - i < endB - j ? -1 : 1;
            for (; i < endA; ++i, ++j) {
                if (a.at(i) != b.at(j))
                    return a.at(i) < b.at(j) ? -1 : 1;
            }
            j = endB;
            continue;
        }
        if (a.at(i) != b.at(j))
            return a.at(i) < b.at(j) ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    // Equal by value: the code units decide, so that no two names tie.
    const int plain = QString::compare(a, b, Qt::CaseSensitive);
    return plain < 0 ? -1 : plain > 0 ? 1 : 0;
}

VideoTimestamps::VideoTimestamps(double nominalFps)
    : fps_(nominalFps >= MIN_FOLDER_FRAME_RATE && nominalFps <= MAX_FOLDER_FRAME_RATE ? nominalFps : 30.0)
{
}

VideoTimestamps::Placed VideoTimestamps::next(double reportedSeconds)
{
    const double period = 1.0 / fps_;
    const qint64 index = index_++;
    Placed placed;
    placed.fellBack = !std::isfinite(reportedSeconds) || reportedSeconds < 0.0
                      || reportedSeconds > MAX_PLAUSIBLE_SECONDS || (index > 0 && reportedSeconds < last_ - period);
    placed.seconds = placed.fellBack ? static_cast<double>(index) / fps_ : reportedSeconds;
    // A frame comes after the one before it.
    if (index > 0 && !(placed.seconds > last_))
        placed.seconds = last_ + period;
    last_ = placed.seconds;
    return placed;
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
    region_ = region.empty() ? cv::Rect(cv::Point(), frame_size_) : region;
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
    clock_ = start ? std::max(*start, firstTime) : firstTime;
    advanceTo(clock_);
    return true;
}

bool ReplayRunHost::readNext()
{
    double t = 0.0;
    if (source_ended_ || !source_.next(decoded_, t)) {
        source_ended_ = true;
        return false;
    }
    const cv::Mat* frame = &decoded_;
    if (decoded_.size() != frame_size_) {
        // The region was chosen on the first frame: a frame of another size
        // is brought to that size, so that the region shows the same part.
        if (!size_change_told_) {
            size_change_told_ = true;
            warn(QStringLiteral("the frame at %1 s is %2x%3, not %4x%5 as the first: it is scaled to %4x%5, and so is "
                                "every later frame of another size")
                     .arg(secondsText(t))
                     .arg(decoded_.cols)
                     .arg(decoded_.rows)
                     .arg(frame_size_.width)
                     .arg(frame_size_.height));
        }
        cv::resize(decoded_, rescaled_, frame_size_);
        frame = &rescaled_;
    }
    cv::cvtColor((*frame)(region_), pending_, cv::COLOR_BGR2BGRA);
    if (t > pending_time_)
        last_interval_ = t - pending_time_;
    pending_time_ = t;
    has_pending_ = true;
    ++frames_decoded_;
    if (onFrame)
        onFrame(pending_time_, pending_);
    return true;
}

void ReplayRunHost::advanceTo(double seconds)
{
    // The latest frame at or before the time is on screen.
    while (has_pending_ && pending_time_ <= seconds) {
        std::swap(current_, pending_);
        current_time_ = pending_time_;
        has_pending_ = false;
        readNext();
    }
}

bool ReplayRunHost::exhausted()
{
    advanceTo(clock_);
    // The last frame stays on screen for one frame period.
    return !has_pending_ && source_ended_ && clock_ >= current_time_ + last_interval_;
}

void ReplayRunHost::run(RunEngine& engine)
{
    engine_ = &engine;
    engine.runSplitter();
    // Where the run stopped, or where the recording ran out.
    if (!has_pending_ && source_ended_)
        clock_ = std::min(clock_, current_time_ + last_interval_);
    if (runs_started_ > 0)
        emitEvent(QStringLiteral("end"), currentImageName(), engine.loopNumber(), std::nullopt);
    engine_ = nullptr;
}

void ReplayRunHost::drain()
{
    while (readNext()) {
    }
}

void ReplayRunHost::sleepFor(double seconds)
{
    // At least a microsecond: a frame that ends a rounding error short of
    // its grid line asks for a sleep the clock cannot add, and would be
    // compared again forever. And at least to the next double, where a
    // microsecond is less than the clock can tell.
    double next = clock_ + std::max(seconds, 1e-6);
    if (!(next > clock_))
        next = std::nextafter(clock_, std::numeric_limits<double>::infinity());
    advanceTo(clock_);
    clock_ = lastUnchangedGridLine(next);
}

double ReplayRunHost::lastUnchangedGridLine(double next) const
{
    // Only the frames of a split image are compared on the grid; each
    // comparison of the same picture gives the same similarity, and so does
    // nothing but take time. Skipped, they leave the run as it was, as long as
    // none of them would have been the first to check the reset image.
    if (engine_ == nullptr || engine_->state() != RunState::Comparing)
        return next;
    const double period = 1.0 / settings_.fps;
    if (!(period > 0.0) || !std::isfinite(period))
        return next;
    // The picture on screen now stays until the next frame, or, after the
    // last one, until the recording ends.
    double change = 0.0;
    if (has_pending_)
        change = pending_time_;
    else if (source_ended_)
        change = current_time_ + last_interval_;
    else
        return next;
    if (!(current_time_ <= clock_ && change > next))
        return next;
    const bool resetImageWaits = !engine_->resetImage().empty()
                                 && !(clock_ - engine_->runStartTime() > engine_->resetImagePauseTime());
    const auto resetImageStillWaits = [&](double t) {
        return !(t - engine_->runStartTime() > engine_->resetImagePauseTime());
    };
    double limit = change;
    if (resetImageWaits)
        limit = std::min(limit, engine_->runStartTime() + engine_->resetImagePauseTime());
    // A whole period short of the limit: the run's own grid (its fmod of the
    // time since its origin) and this one differ by rounding, which must not
    // take the landing point to the far side of the change.
    const double steps = std::floor((limit - next) / period) - 1.0;
    if (!(steps >= 1.0))
        return next;
    double target = next + steps * period;
    // Times too large for the period to register round onto the limit.
    if (!(target < change))
        target = std::nextafter(change, -std::numeric_limits<double>::infinity());
    if (!(target > next) || (resetImageWaits && !resetImageStillWaits(target)))
        return next;
    return target;
}

void ReplayRunHost::waitWithEvents()
{
    const double next = clock_ + 0.001;
    clock_ = next > clock_ ? next : std::nextafter(clock_, std::numeric_limits<double>::infinity());
}

void ReplayRunHost::warn(const QString& message)
{
    if (source_.onWarning)
        source_.onWarning(message);
}

void ReplayRunHost::waitForLoad()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool ReplayRunHost::isChecked(RunOption option)
{
    const auto found = settings_.options.find(option);
    return found != settings_.options.end() && found->second;
}

std::optional<QString> ReplayRunHost::chosenFolder()
{
    if (settings_.folderText == NO_FOLDER_SELECTED)
        return std::nullopt;
    return settings_.folderText;
}

bool ReplayRunHost::keySet(TimerKey key)
{
    switch (key) {
    case TimerKey::Split:
        return settings_.splitKeySet;
    case TimerKey::Reset:
        return settings_.resetKeySet;
    case TimerKey::Pause:
        return settings_.pauseKeySet;
    }
    return false;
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
    ++captures_;
    advanceTo(clock_);
    return pipeline_.comparisonForm(current_, masked);
}

bool ReplayRunHost::press(TimerKey key)
{
    if (engine_ == nullptr)
        return true;
    if (key == TimerKey::Reset) {
        // The similarity that made the reset image match, on the frame now.
        const cv::Mat& capture = captureForComparison(!engine_->resetMask().empty());
        const double similarity =
            FramePipeline::compare(settings_.method, engine_->resetImage(), engine_->resetMask(), capture);
        emitEvent(QStringLiteral("reset"), engine_->resetImageName(), 0, similarity);
        return true;
    }
    emitEvent(key == TimerKey::Pause ? QStringLiteral("pause key") : QStringLiteral("split"), currentImageName(),
              engine_->loopNumber(), engine_->similarity());
    return true;
}

void ReplayRunHost::runStarted()
{
    ++runs_started_;
    run_start_ = clock_;
}

void ReplayRunHost::splitDecided(int, int loop, bool dummy)
{
    if (dummy && engine_ != nullptr)
        emitEvent(QStringLiteral("dummy"), currentImageName(), loop, engine_->similarity());
}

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
