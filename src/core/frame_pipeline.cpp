#include "frame_pipeline.h"

#include <opencv2/imgproc.hpp>

#include <cstring>

#include "capture_windows.h"
#include "compare.h"
#include "frame_scaling.h"
#include "image_forms.h"

const cv::Mat& FramePipeline::capture(platform::WindowSystem* windows, platform::WindowHandle window,
                                      const platform::Rect& rect)
{
    if (windows == nullptr)
        captured_.release();
    else
        captured_ = capture_region(*windows, window, rect);
    return captured_;
}

const cv::Mat& FramePipeline::comparisonForm(const cv::Mat& bgra, bool masked, ColourOrder order)
{
    cv::Mat& out = comparison_[masked ? 1 : 0];
    if (bgra.empty() || bgra.type() != CV_8UC4) {
        out.release();
        return out;
    }
    // A capture exactly twice the comparison size, the usual 640x480
    // region, is reduced and converted in one pass.
    if (halves_to(bgra, cv::Size(RESIZE_WIDTH, RESIZE_HEIGHT))) {
        halve_bgra(bgra, out, masked ? Halving::Nearest : Halving::Mean,
                   order == ColourOrder::Rgb ? HalfForm::Rgb : HalfForm::Bgr);
        return out;
    }
    // Scaling before the colour conversion converts a quarter of the pixels
    // of a typical capture.
    cv::Mat& scaled = scaled_[masked ? 1 : 0];
    cv::resize(bgra, scaled, cv::Size(RESIZE_WIDTH, RESIZE_HEIGHT), 0, 0,
               masked ? cv::INTER_NEAREST : cv::INTER_LINEAR);
    cv::cvtColor(scaled, out, order == ColourOrder::Rgb ? cv::COLOR_BGRA2RGB : cv::COLOR_BGRA2BGR);
    return out;
}

const cv::Mat& FramePipeline::captureForComparison(platform::WindowSystem* windows, platform::WindowHandle window,
                                                   const platform::Rect& rect, bool masked,
                                                   const std::function<void(const cv::Mat& bgra)>& beforeComparison)
{
    if (rect.width() < 1 || rect.height() < 1)
        captured_.release();
    const cv::Mat& bgra = rect.width() >= 1 && rect.height() >= 1 ? capture(windows, window, rect) : captured_;
    if (beforeComparison)
        beforeComparison(bgra);
    cv::Mat& out = comparison_[masked ? 1 : 0];
    if (!bgra.empty())
        comparisonForm(bgra, masked);
    if (bgra.empty() || out.empty()) {
        out.create(RESIZE_HEIGHT, RESIZE_WIDTH, CV_8UC3);
        out.setTo(cv::Scalar::all(0));
    }
    return out;
}

const cv::Mat& FramePipeline::displayForm(const cv::Mat& bgra)
{
    // Compared at display size: a fraction of the capture's bytes, and a
    // change that the view would not show is no change.
    display_last_ = 1 - display_last_;
    cv::Mat& display = display_[display_last_];
    const cv::Mat& before = display_[1 - display_last_];
    // cv::resize's linear scaling, byte for byte. What a window gives as its
    // fourth byte is no alpha: opaque.
    const cv::Size size(DISPLAY_WIDTH, DISPLAY_HEIGHT);
    if (bgra.size() == size) {
        bgra.copyTo(display);
        cv::bitwise_or(display, cv::Scalar(0, 0, 0, 255), display);
    } else if (halves_to(bgra, size)) {
        halve_bgra(bgra, display, Halving::Mean, HalfForm::BgraOpaque);
    } else {
        display_scaler_.scale(bgra, size, display);
    }
    display_changed_ =
        before.empty() || std::memcmp(before.data, display.data, display.total() * display.elemSize()) != 0;
    return display;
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
    return compare_by_method(method, image, capture, mask);
}
