// The search behind Align Region: a reference picture is tried at 56 scales
// from 0.2 to 3.0 inside a capture, by squared-difference template matching.
#pragma once

#include <array>
#include <optional>

#include <opencv2/core.hpp>

constexpr int ALIGNMENT_SCALE_COUNT = 56;

// The scales, smallest first: 0.2 + k * (2.8 / 55) for k 0 to 54, and exactly
// 3.0 last. 1.0 is not among them.
std::array<double, ALIGNMENT_SCALE_COUNT> alignment_scales();

// The size at which a reference of `reference` pixels is tried at `scale`
// (each side truncated), or nothing when that size is skipped: wider or
// higher than the capture, or truncated to 0 in a dimension.
std::optional<cv::Size> alignment_template_size(cv::Size reference, double scale, cv::Size capture);

struct AlignmentMatch {
    double similarity = 0.0;  // 0 when no scale was tried
    cv::Size size;            // the scaled reference's size at the best match
    cv::Point location;       // its top-left corner in the capture
};

// Similarity is 1 - (sum of squared differences) / (w * h * 3 * 255^2). The
// first scale that reaches the highest similarity wins; a later scale must
// be strictly better. `capture` and `reference`: 8-bit, three channels.
AlignmentMatch best_alignment(const cv::Mat& capture, const cv::Mat& reference);

// The lowest similarity that Align Region accepts.
constexpr double ALIGNMENT_ACCEPTED_SIMILARITY = 0.9;
