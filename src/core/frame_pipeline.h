// The way from the chosen window's pixels to what the program does with them:
// the capture of the region, its comparison form (masked or not), the live
// view's picture, a BGR picture for screenshots and alignment, and the
// comparison by method. The run, Max FPS, the live view, Take Screenshot,
// Align Region and vantrel-tool all go through it, so the frame path is
// written, and made fast, in one place. The buffers are kept from frame to
// frame while the sizes stay.
#pragma once

#include <opencv2/core.hpp>

#include <functional>

#include "frame_scaling.h"
#include "platform.h"

// Channel order of a comparison form. The run compares in BGR, the order of
// the decoded split images; Max FPS measures in RGB.
enum class ColourOrder { Bgr, Rgb };

class FramePipeline {
public:
    // The region's BGRA pixels (rect relative to the window's outer top-left
    // corner), or an empty matrix when there is no window system. Valid until
    // the next capture.
    const cv::Mat& capture(platform::WindowSystem* windows, platform::WindowHandle window,
                           const platform::Rect& rect);

    // The comparison form (comparison size, three channels) of a BGRA picture:
    // scaled with nearest neighbours under a mask, else linearly, then
    // converted. Valid until the next call with the same masking.
    const cv::Mat& comparisonForm(const cv::Mat& bgra, bool masked, ColourOrder order = ColourOrder::Bgr);

    // The region in comparison form; black when nothing could be captured, as
    // a window that is gone shows. `beforeComparison`, where given, gets the
    // capture (empty when there is none) before its comparison form is made:
    // the live view's picture made first leaves much of the capture in the
    // cache for the comparison form, the cheaper order of the two.
    const cv::Mat& captureForComparison(platform::WindowSystem* windows, platform::WindowHandle window,
                                        const platform::Rect& rect, bool masked,
                                        const std::function<void(const cv::Mat& bgra)>& beforeComparison = {});

    // The live view's picture of a BGRA capture: display size, four bytes a
    // pixel in the order of a 32-bit RGB image (blue, green, red, 255), so
    // that the view paints it without a conversion. Valid until the next call.
    const cv::Mat& displayForm(const cv::Mat& bgra);

    // Whether the last display form differs from the one before it (true for
    // the first): the live view paints only pictures that changed.
    bool displayFormChanged() const { return display_changed_; }

    // The capture as BGR, as screenshots are written and alignment searches.
    static cv::Mat bgrPicture(const cv::Mat& bgra);

    // The similarity of a capture with an image by the method's index (L2
    // Norm, Histograms, pHash); the mask is empty for none.
    static double compare(int method, const cv::Mat& image, const cv::Mat& mask, const cv::Mat& capture);

private:
    cv::Mat captured_;       // shares the backend's buffer
    cv::Mat scaled_[2];      // per masking: the capture at comparison size, BGRA
    cv::Mat comparison_[2];  // per masking: the comparison form
    cv::Mat display_[2];  // the last display form and the one before, in turn
    LinearScaler display_scaler_;
    int display_last_ = 0;
    bool display_changed_ = false;
};
