/*
 * Turns captured BGRA pictures into a small three-channel form for comparing and an opaque one for
 * display, and tells whether a frame differs from the last. Most results are references to buffers
 * the object reuses, so a later call that fills the same buffer changes what an earlier caller
 * still holds.
 */
#include "frame_pipeline.h"

#include <opencv2/imgproc.hpp>

#include <cstring>

#include "capture_windows.h"
#include "compare.h"
#include "image_forms.h"

const cv::Mat& FramePipeline::capture(platform::WindowSystem* windows, platform::WindowHandle window,
                                      const platform::Rect& rect)
{
    // Releasing the buffer makes callers see an empty picture instead of the previous frame.
    if (windows == nullptr)
        captured_.release();
    else
        captured_ = capture_region(*windows, window, rect);
    return captured_;
}

const cv::Mat& FramePipeline::comparisonForm(const cv::Mat& bgra, bool masked, ColourOrder order)
{
    // Masked and unmasked forms have separate buffers, so making one leaves the other intact.
    cv::Mat& out = comparison_[masked ? 1 : 0];
    if (bgra.empty() || bgra.type() != CV_8UC4) {
        out.release();
        return out;
    }
    // Scaling before the colour conversion converts a quarter of the pixels
    // of a typical capture.
    cv::Mat& scaled = scaled_[masked ? 1 : 0];
    // Nearest neighbour copies source pixels unblended, so a masked picture gains no mixed colours
    // at edges; linear blends neighbours.
    cv::resize(bgra, scaled, cv::Size(RESIZE_WIDTH, RESIZE_HEIGHT), 0, 0,
               masked ? cv::INTER_NEAREST : cv::INTER_LINEAR);
    cv::cvtColor(scaled, out, order == ColourOrder::Rgb ? cv::COLOR_BGRA2RGB : cv::COLOR_BGRA2BGR);
    return out;
}

const cv::Mat& FramePipeline::captureForComparison(platform::WindowSystem* windows, platform::WindowHandle window,
                                                   const platform::Rect& rect, bool masked)
{
    static const cv::Mat nothing;
    const cv::Mat& bgra = rect.width() >= 1 && rect.height() >= 1 ? capture(windows, window, rect) : nothing;
    cv::Mat& out = comparison_[masked ? 1 : 0];
    if (!bgra.empty())
        comparisonForm(bgra, masked);
    // The form is also empty when the capture is not 8-bit with four channels. Either way the
    // caller gets a black picture of the comparison size, never an empty one.
    if (bgra.empty() || out.empty()) {
        out.create(RESIZE_HEIGHT, RESIZE_WIDTH, CV_8UC3);
        out.setTo(cv::Scalar::all(0));
    }
    return out;
}

bool FramePipeline::changedSinceLastCall(const cv::Mat& bgra)
{
    // Size and type are compared first because memcmp reads bgra's byte count from both buffers,
    // and rows must be continuous to be read as one block.
    const bool same = bgra.size() == last_shown_.size() && bgra.type() == last_shown_.type()
                      && bgra.isContinuous() && last_shown_.isContinuous()
                      && std::memcmp(bgra.data, last_shown_.data, bgra.total() * bgra.elemSize()) == 0;
    // copyTo duplicates the pixels, so reusing bgra's buffer cannot alter the remembered frame.
    if (!same)
        bgra.copyTo(last_shown_);
    return !same;
}

const cv::Mat& FramePipeline::displayForm(const cv::Mat& bgra)
{
    // The picture must not be empty, or resize() throws, and must have four 8-bit channels for the
    // Vec4b access below.
    cv::resize(bgra, display_, cv::Size(DISPLAY_WIDTH, DISPLAY_HEIGHT));
    // What a window gives as its fourth byte is no alpha: opaque.
    for (int y = 0; y < display_.rows; ++y) {
        cv::Vec4b* row = display_.ptr<cv::Vec4b>(y);
        for (int x = 0; x < display_.cols; ++x)
            row[x][3] = 255;
    }
    return display_;
}

cv::Mat FramePipeline::bgrPicture(const cv::Mat& bgra)
{
    cv::Mat bgr;
    if (!bgra.empty())
        cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

double FramePipeline::compare(int method, const cv::Mat& image, const cv::Mat& mask, const cv::Mat& capture)
{
    // compare_by_method() takes the capture before the mask, the reverse of the order here.
    return compare_by_method(method, image, capture, mask);
}
