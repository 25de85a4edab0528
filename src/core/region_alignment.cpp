/*
 * Finds where, and at what size, a reference picture fits best in a capture. The search walks the
 * scales from small to large, leaves out sizes that cannot be matched and keeps the best position
 * over the rest; nothing is remembered between calls.
 */
#include "region_alignment.h"

#include <opencv2/imgproc.hpp>

std::array<double, ALIGNMENT_SCALE_COUNT> alignment_scales()
{
    constexpr double start = 0.2;
    constexpr double stop = 3.0;
    constexpr int steps = ALIGNMENT_SCALE_COUNT - 1;
    const double step = (stop - start) / steps;
    std::array<double, ALIGNMENT_SCALE_COUNT> scales{};
    for (int k = 0; k < steps; ++k)
        scales[k] = start + k * step;
    // The last one is the end itself, not start + 55 * step, which rounds.
    scales[steps] = stop;
    return scales;
}

std::optional<cv::Size> alignment_template_size(cv::Size reference, double scale, cv::Size capture)
{
    // Truncation, not rounding: a 100-pixel side at 0.9636... is 96 pixels.
    const int width = static_cast<int>(reference.width * scale);
    const int height = static_cast<int>(reference.height * scale);
    // A side equal to the capture's still fits. A 4-pixel height at 0.2 truncates to 0, which
    // cv::resize would reject with an exception.
    if (width <= 0 || height <= 0 || width > capture.width || height > capture.height)
        return std::nullopt;
    return cv::Size(width, height);
}

AlignmentMatch best_alignment(const cv::Mat& capture, const cv::Mat& reference)
{
    AlignmentMatch best;
    if (capture.empty() || reference.empty())
        return best;

    cv::Mat scaled;
    cv::Mat result;
    for (const double scale : alignment_scales()) {
        const std::optional<cv::Size> size = alignment_template_size(reference.size(), scale, capture.size());
        if (!size)
            continue;
        cv::resize(reference, scaled, *size);
        cv::matchTemplate(capture, scaled, result, cv::TM_SQDIFF);
        double smallest = 0.0;
        cv::Point location;
        cv::minMaxLoc(result, &smallest, nullptr, &location, nullptr);
        // The first factor is a double because the product can outgrow an int: 1920x1080 gives
        // about 4.04e11. For 10x10 it is 19,507,500, so a smallest sum of 1,950,750 means a
        // similarity of 0.9.
        const double worst = static_cast<double>(size->width) * size->height * 3 * 255 * 255;
        const double similarity = 1.0 - smallest / worst;
        if (similarity > best.similarity)
            best = AlignmentMatch{similarity, *size, location};
    }
    return best;
}
