#include "frame_pipeline.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>

#include "capture_windows.h"
#include "compare.h"
#include "image_forms.h"

namespace {

// A capture exactly twice the comparison size, the usual 640x480 region,
// is scaled by halving. The pixels are those of OpenCV's scaling, which
// turns both a linear and a nearest-neighbour reduction by exactly one half
// into these; the difference is in the reading. The capture was written a
// moment ago by the X server, typically on another core, and reading it
// costs more than the arithmetic: each pair of rows asks for the next pair
// in advance, so that the reads overlap instead of waiting one by one. The
// table test over region sizes holds the bytes to OpenCV's.

bool halvesToComparisonSize(const cv::Mat& bgra)
{
    return bgra.cols == 2 * RESIZE_WIDTH && bgra.rows == 2 * RESIZE_HEIGHT;
}

// Asks for a cache line of a row that will be read next.
inline void readAhead(const cv::Mat& in, int row, int byte)
{
    if (row < in.rows)
        __builtin_prefetch(in.ptr(row) + byte);
}

// Each output channel is the rounded mean of its 2x2 block: (a+b+c+d+2)/4.
void halveByArea(const cv::Mat& in, cv::Mat& out)
{
    constexpr int kPixelsPerStep = 8;  // 64 bytes of each input row
    static_assert(RESIZE_WIDTH % kPixelsPerStep == 0);
    for (int y = 0; y < out.rows; ++y) {
        const uchar* top = in.ptr(2 * y);
        const uchar* bottom = in.ptr(2 * y + 1);
        uchar* row = out.ptr(y);
        for (int x = 0; x < out.cols; x += kPixelsPerStep) {
            readAhead(in, 2 * y + 2, 8 * x);
            readAhead(in, 2 * y + 3, 8 * x);
#if CV_SIMD128
            // Four output pixels from 16 bytes of each input row at a time.
            for (int half = 0; half < 2; ++half) {
                const int in_byte = 8 * x + 32 * half;
                cv::v_uint16x8 sums[2];
                for (int part = 0; part < 2; ++part) {
                    cv::v_uint16x8 top_lo, top_hi, bottom_lo, bottom_hi;
                    cv::v_expand(cv::v_load(top + in_byte + 16 * part), top_lo, top_hi);
                    cv::v_expand(cv::v_load(bottom + in_byte + 16 * part), bottom_lo, bottom_hi);
                    const cv::v_uint16x8 lo = top_lo + bottom_lo;  // columns of input pixels 0 and 1
                    const cv::v_uint16x8 hi = top_hi + bottom_hi;  // of 2 and 3
                    sums[part] = cv::v_combine_low(lo, hi) + cv::v_combine_high(lo, hi);
                }
                cv::v_store(row + 4 * x + 16 * half, cv::v_rshr_pack<2>(sums[0], sums[1]));
            }
#else
            for (int i = 4 * x; i < 4 * (x + kPixelsPerStep); ++i) {
                const int j = 2 * i - i % 4;
                row[i] = static_cast<uchar>((top[j] + top[j + 4] + bottom[j] + bottom[j + 4] + 2) >> 2);
            }
#endif
        }
    }
}

// Each output pixel is the top-left pixel of its 2x2 block.
void halveByNearest(const cv::Mat& in, cv::Mat& out)
{
    for (int y = 0; y < out.rows; ++y) {
        const cv::Vec4b* source = in.ptr<cv::Vec4b>(2 * y);
        cv::Vec4b* row = out.ptr<cv::Vec4b>(y);
        for (int x = 0; x < out.cols; ++x) {
            if (x % 8 == 0)
                readAhead(in, 2 * y + 2, 8 * x);
            row[x] = source[2 * x];
        }
    }
}

}  // namespace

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
    // Scaling before the colour conversion converts a quarter of the pixels
    // of a typical capture.
    cv::Mat& scaled = scaled_[masked ? 1 : 0];
    if (halvesToComparisonSize(bgra)) {
        scaled.create(RESIZE_HEIGHT, RESIZE_WIDTH, CV_8UC4);
        if (masked)
            halveByNearest(bgra, scaled);
        else
            halveByArea(bgra, scaled);
    } else {
        cv::resize(bgra, scaled, cv::Size(RESIZE_WIDTH, RESIZE_HEIGHT), 0, 0,
                   masked ? cv::INTER_NEAREST : cv::INTER_LINEAR);
    }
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
    cv::resize(bgra, display, cv::Size(DISPLAY_WIDTH, DISPLAY_HEIGHT));
    // What a window gives as its fourth byte is no alpha: opaque.
    cv::bitwise_or(display, cv::Scalar(0, 0, 0, 255), display);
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
