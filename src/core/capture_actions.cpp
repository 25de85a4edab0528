/*
 * Decides whether a capture action may begin, and times the comparison work on captured frames.
 * The readiness checks stop at the first refusal, so the callbacks for the entries and the window
 * run only once the folder is known to exist. The measurement gives no number when the image or a
 * frame is empty.
 */
#include "capture_actions.h"

#include <chrono>

#include <opencv2/imgcodecs.hpp>

#include "compare.h"
#include "file_io.h"
#include "image_forms.h"

std::optional<StartRefusal> check_capture_ready(const std::optional<QString>& folder,
                                                const std::function<bool()>& windowOpen,
                                                const std::function<std::optional<StartRefusal>()>& entries)
{
    if (!folder)
        return StartRefusal{StartRefusalKind::SplitImageDirectory, {}};
    // By its bytes: a folder whose name is not valid UTF-8 is found too.
    if (folder->isEmpty() || !is_directory(*folder))
        return StartRefusal{StartRefusalKind::SplitImageDirectoryNotFound, {}};
    if (entries) {
        if (std::optional<StartRefusal> refusal = entries())
            return refusal;
    }
    if (!windowOpen())
        return StartRefusal{StartRefusalKind::Region, {}};
    return std::nullopt;
}

std::optional<StartRefusal> check_entries_are_images(const QString& directory, std::optional<QString>& first)
{
    // Cleared up front, so an empty folder leaves no name from an earlier call. After a refusal
    // for a later entry it still holds the first name.
    first.reset();
    for (const QString& entry : list_split_image_folder(directory)) {
        if (read_image_file(split_image_file_path(directory, entry), cv::IMREAD_COLOR).empty())
            return StartRefusal{StartRefusalKind::ImageType, entry};
        if (!first)
            first = entry;
    }
    return std::nullopt;
}

std::optional<qint64> measure_max_fps(FramePipeline& pipeline, platform::WindowSystem* windows,
                                      platform::WindowHandle window, const platform::Rect& rect,
                                      const QString& imagePath, int method)
{
    const ComparisonForm form = load_comparison_form(imagePath, false);
    if (form.image.empty())
        return std::nullopt;
    // Built before the clock starts, but the image's own histogram or hash is computed inside the
    // first timed round.
    PreparedImage image(form.image, cv::Mat());

    constexpr int FRAMES = 10;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < FRAMES; ++i) {
        const cv::Mat& frame = pipeline.capture(windows, window, rect);
        if (frame.empty())
            return std::nullopt;
        image.similarity(method, pipeline.comparisonForm(frame, false));
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (elapsed <= 0.0)
        return std::nullopt;
    // The fraction is dropped: 0.16 seconds for the ten frames gives 62, and more than ten seconds
    // gives 0.
    return static_cast<qint64>(FRAMES / elapsed);
}
