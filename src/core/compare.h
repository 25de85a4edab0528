// The three comparison methods and their masked variants. Each returns a
// similarity from 0 (nothing alike) to 1 (equal). Inputs: `source` (the split
// or reset image) and `capture` of the same size, 8-bit, three channels;
// `mask` one 8-bit channel, non-zero where a pixel counts.
//
// Inputs that are empty, not 8-bit three-channel, of different sizes, or with a
// mask of another size or type score 0.0 rather than throwing.
// compare_l2_norm_masked gives 0.0 for a mask without any set pixel: an image
// with nothing left to compare never matches. (compare_phash_masked with such
// a mask compares two black images and gives 1.0.)
#pragma once

#include <opencv2/core.hpp>

double compare_l2_norm(const cv::Mat& source, const cv::Mat& capture);
double compare_l2_norm_masked(const cv::Mat& source, const cv::Mat& capture, const cv::Mat& mask);

double compare_histograms(const cv::Mat& source, const cv::Mat& capture);
double compare_histograms_masked(const cv::Mat& source, const cv::Mat& capture, const cv::Mat& mask);

double compare_phash(const cv::Mat& source, const cv::Mat& capture);
double compare_phash_masked(const cv::Mat& source, const cv::Mat& capture, const cv::Mat& mask);

// Index of the Comparison Method box.
enum ComparisonMethod { L2_NORM = 0, HISTOGRAMS = 1, PHASH = 2 };

// Picks the function by method and by whether `mask` is empty (no mask).
double compare_by_method(int method, const cv::Mat& source, const cv::Mat& capture, const cv::Mat& mask);

// A split or reset image prepared for comparison with capture after capture:
// what a method computes from the image alone (its histogram, its hash, the
// size of its mask) is computed once, the first time the method is used.
// similarity() gives exactly what compare_by_method gives for the same inputs.
class PreparedImage {
public:
    PreparedImage() = default;
    // `mask` empty for none.
    PreparedImage(cv::Mat image, cv::Mat mask);

    double similarity(int method, const cv::Mat& capture);

    const cv::Mat& image() const { return image_; }
    const cv::Mat& mask() const { return mask_; }
    bool empty() const { return image_.empty(); }

private:
    bool comparable(const cv::Mat& capture) const;

    cv::Mat image_;
    cv::Mat mask_;
    bool valid_ = false;  // the image (and mask) can be compared at all
    int counted_ = 0;     // pixels inside the mask
    cv::Mat weights_;     // the mask as 0 or 1 for each of the three channels
    cv::Mat histogram_;   // empty until Histograms is first used
    cv::Mat hash_;        // empty until pHash is first used
};
