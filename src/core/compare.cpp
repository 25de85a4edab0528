#include "compare.h"

#include <opencv2/core.hpp>
#include <opencv2/img_hash.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "instructions.h"

#ifdef VANTREL_AVX2
#include <immintrin.h>
#endif

namespace {

// The inputs every method needs: two non-empty 8-bit three-channel images of
// one size, and for the masked methods a one-channel 8-bit mask of that size.
// The run always passes such inputs; anything else scores 0 instead of letting
// OpenCV throw out of the frame loop.
bool imagesComparable(const cv::Mat& source, const cv::Mat& capture)
{
    return !source.empty() && source.type() == CV_8UC3 && capture.type() == CV_8UC3
           && source.size() == capture.size();
}

bool maskFits(const cv::Mat& source, const cv::Mat& mask)
{
    return mask.type() == CV_8UC1 && mask.size() == source.size();
}

// 8x8x8 colour histogram over all three channels, L2-normalized in place.
void colourHistogram(const cv::Mat& image, const cv::Mat& mask, cv::Mat& hist)
{
    static const int channels[] = {0, 1, 2};
    static const int histSize[] = {8, 8, 8};
    static const float range[] = {0.0F, 256.0F};
    static const float* ranges[] = {range, range, range};
    cv::calcHist(&image, 1, channels, mask, hist, 3, histSize, ranges);
    cv::normalize(hist, hist);
}

double histogramSimilarityTo(const cv::Mat& sourceHist, const cv::Mat& capture, const cv::Mat& mask)
{
    // Reused between frames: the histograms are 512 bins each.
    thread_local cv::Mat captureHist;
    colourHistogram(capture, mask, captureHist);
    return 1.0 - cv::compareHist(sourceHist, captureHist, cv::HISTCMP_BHATTACHARYYA);
}

double histogramSimilarity(const cv::Mat& source, const cv::Mat& capture, const cv::Mat& mask)
{
    thread_local cv::Mat sourceHist;
    colourHistogram(source, mask, sourceHist);
    return histogramSimilarityTo(sourceHist, capture, mask);
}

// DCT-based 64-bit perceptual hash; similarity counts equal bits.
void phashOf(const cv::Mat& image, cv::Mat& hash)
{
    thread_local const cv::Ptr<cv::img_hash::PHash> hasher = cv::img_hash::PHash::create();
    hasher->compute(image, hash);
}

double phashSimilarityTo(const cv::Mat& sourceHash, const cv::Mat& capture)
{
    thread_local cv::Mat captureHash;
    phashOf(capture, captureHash);
    const double distance = cv::norm(sourceHash, captureHash, cv::NORM_HAMMING);
    return 1.0 - distance / 64.0;
}

double phashSimilarity(const cv::Mat& source, const cv::Mat& capture)
{
    thread_local cv::Mat sourceHash;
    phashOf(source, sourceHash);
    return phashSimilarityTo(sourceHash, capture);
}

// Pixels outside the mask become black, the others keep their value: the
// bitwise AND of the image with itself under the mask. A masked copy onto a
// cleared buffer gives the same pixels in about half the time.
void maskedCopy(const cv::Mat& image, const cv::Mat& mask, cv::Mat& out)
{
    out.create(image.size(), image.type());
    out.setTo(cv::Scalar::all(0));
    image.copyTo(out, mask);
}

// Partial sums of up to 65536 squares of at most 255^2 fit 32 bits.
constexpr int kSquaresPerPartialSum = 65536;

// The squared differences of values [start, end) of one row, each weighted 0
// or 1 by `w` (none: all 1), in a form the compiler vectorizes.
std::uint64_t rowSquaredDifferences(const std::uint8_t* p, const std::uint8_t* q, const std::uint8_t* w, int start,
                                    int end)
{
    std::uint64_t total = 0;
    for (; start < end; start += kSquaresPerPartialSum) {
        const int stop = std::min(end, start + kSquaresPerPartialSum);
        std::uint32_t partial = 0;
        if (w == nullptr) {
            for (int i = start; i < stop; ++i) {
                const int d = int{p[i]} - int{q[i]};
                partial += static_cast<std::uint32_t>(d * d);
            }
        } else {
            for (int i = start; i < stop; ++i) {
                const int d = (int{p[i]} - int{q[i]}) * int{w[i]};
                partial += static_cast<std::uint32_t>(d * d);
            }
        }
        total += partial;
    }
    return total;
}

#ifdef VANTREL_AVX2
// The same with AVX2, where the processor has it, for as many of a row's
// values as fill whole steps of 32: the run compares at every frame, and the
// compiler's own form of the loop above takes 16 values a step. Sets `done`
// to the values summed; the caller sums the rest.
__attribute__((target("avx2"))) std::uint64_t rowSquaredDifferencesAvx2(const std::uint8_t* p,
                                                                        const std::uint8_t* q,
                                                                        const std::uint8_t* w, int values,
                                                                        int& done)
{
    const __m256i zero = _mm256_setzero_si256();
    std::uint64_t total = 0;
    int i = 0;
    while (i + 32 <= values) {
        // Each of the eight 32-bit sums takes four of a step's 32 squares:
        // 131072 values give each 16384 squares, well within 32 bits.
        const int stop = std::min(values, i + kSquaresPerPartialSum * 2);
        __m256i sums = zero;
        for (; i + 32 <= stop; i += 32) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + i));
            __m256i d = _mm256_sub_epi8(_mm256_max_epu8(a, b), _mm256_min_epu8(a, b));  // |a - b|
            if (w != nullptr) {
                const __m256i weight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i));
                d = _mm256_andnot_si256(_mm256_cmpeq_epi8(weight, zero), d);
            }
            const __m256i low = _mm256_unpacklo_epi8(d, zero);
            const __m256i high = _mm256_unpackhi_epi8(d, zero);
            sums = _mm256_add_epi32(sums, _mm256_add_epi32(_mm256_madd_epi16(low, low), _mm256_madd_epi16(high, high)));
        }
        std::uint32_t lanes[8];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), sums);
        for (const std::uint32_t lane : lanes)
            total += lane;
    }
    done = i;
    return total;
}
#endif

// The sum of the squared differences of two 8-bit images of three channels,
// each weighted 0 or 1 by `weights` (same size and type; empty: all 1). In
// integers, exact: what cv::norm(NORM_L2) squares before its square root.
double sumOfSquaredDifferences(const cv::Mat& a, const cv::Mat& b, const cv::Mat& weights)
{
#ifdef VANTREL_AVX2
    const bool avx2 = avx2_allowed(Instructions::Widest);
#endif
    const int values = a.cols * a.channels();
    std::uint64_t total = 0;
    for (int y = 0; y < a.rows; ++y) {
        const std::uint8_t* p = a.ptr<std::uint8_t>(y);
        const std::uint8_t* q = b.ptr<std::uint8_t>(y);
        const std::uint8_t* w = weights.empty() ? nullptr : weights.ptr<std::uint8_t>(y);
        int done = 0;
#ifdef VANTREL_AVX2
        if (avx2)
            total += rowSquaredDifferencesAvx2(p, q, w, values, done);
#endif
        total += rowSquaredDifferences(p, q, w, done, values);
    }
    return static_cast<double>(total);
}

}  // namespace

double compare_l2_norm(const cv::Mat& source, const cv::Mat& capture)
{
    if (!imagesComparable(source, capture)) {
        return 0.0;
    }
    const double error = cv::norm(source, capture, cv::NORM_L2);
    const double maxError = std::sqrt(static_cast<double>(source.total() * source.channels())) * 255.0;
    return 1.0 - error / maxError;
}

double compare_l2_norm_masked(const cv::Mat& source, const cv::Mat& capture, const cv::Mat& mask)
{
    if (!imagesComparable(source, capture) || !maskFits(source, mask)) {
        return 0.0;
    }
    const int counted = cv::countNonZero(mask);
    if (counted == 0) {
        // Nothing to compare: such an image must never match.
        return 0.0;
    }
    const double error = cv::norm(source, capture, cv::NORM_L2, mask);
    const double maxError = std::sqrt(3.0 * counted * 255.0 * 255.0);
    return 1.0 - error / maxError;
}

double compare_histograms(const cv::Mat& source, const cv::Mat& capture)
{
    if (!imagesComparable(source, capture)) {
        return 0.0;
    }
    return histogramSimilarity(source, capture, cv::Mat());
}

double compare_histograms_masked(const cv::Mat& source, const cv::Mat& capture, const cv::Mat& mask)
{
    if (!imagesComparable(source, capture) || !maskFits(source, mask)) {
        return 0.0;
    }
    return histogramSimilarity(source, capture, mask);
}

double compare_phash(const cv::Mat& source, const cv::Mat& capture)
{
    if (!imagesComparable(source, capture)) {
        return 0.0;
    }
    return phashSimilarity(source, capture);
}

double compare_phash_masked(const cv::Mat& source, const cv::Mat& capture, const cv::Mat& mask)
{
    if (!imagesComparable(source, capture) || !maskFits(source, mask)) {
        return 0.0;
    }
    // Both images masked; the buffers are reused between frames.
    thread_local cv::Mat maskedSource;
    thread_local cv::Mat maskedCapture;
    maskedCopy(source, mask, maskedSource);
    maskedCopy(capture, mask, maskedCapture);
    return phashSimilarity(maskedSource, maskedCapture);
}

double compare_by_method(int method, const cv::Mat& source, const cv::Mat& capture, const cv::Mat& mask)
{
    const bool masked = !mask.empty();
    switch (method) {
    case L2_NORM:
        return masked ? compare_l2_norm_masked(source, capture, mask) : compare_l2_norm(source, capture);
    case HISTOGRAMS:
        return masked ? compare_histograms_masked(source, capture, mask) : compare_histograms(source, capture);
    case PHASH:
        return masked ? compare_phash_masked(source, capture, mask) : compare_phash(source, capture);
    default:
        return 0.0;
    }
}

PreparedImage::PreparedImage(cv::Mat image, cv::Mat mask) : image_(std::move(image)), mask_(std::move(mask))
{
    valid_ = !image_.empty() && image_.type() == CV_8UC3 && (mask_.empty() || maskFits(image_, mask_));
    if (valid_ && !mask_.empty()) {
        counted_ = cv::countNonZero(mask_);
        cv::Mat one;
        cv::compare(mask_, 0, one, cv::CMP_NE);
        one /= 255;
        cv::merge(std::vector<cv::Mat>{one, one, one}, weights_);
    }
}

bool PreparedImage::comparable(const cv::Mat& capture) const
{
    return valid_ && imagesComparable(image_, capture);
}

double PreparedImage::similarity(int method, const cv::Mat& capture)
{
    // The same steps as the plain functions above, with the image's own part
    // kept from call to call.
    if (!comparable(capture))
        return 0.0;
    const bool masked = !mask_.empty();
    switch (method) {
    case L2_NORM: {
        if (!masked) {
            const double error = std::sqrt(sumOfSquaredDifferences(image_, capture, cv::Mat()));
            const double maxError = std::sqrt(static_cast<double>(image_.total() * image_.channels())) * 255.0;
            return 1.0 - error / maxError;
        }
        if (counted_ == 0)
            return 0.0;
        const double error = std::sqrt(sumOfSquaredDifferences(image_, capture, weights_));
        const double maxError = std::sqrt(3.0 * counted_ * 255.0 * 255.0);
        return 1.0 - error / maxError;
    }
    case HISTOGRAMS:
        if (histogram_.empty())
            colourHistogram(image_, mask_, histogram_);
        return histogramSimilarityTo(histogram_, capture, mask_);
    case PHASH: {
        if (hash_.empty()) {
            if (masked) {
                cv::Mat maskedSource;
                maskedCopy(image_, mask_, maskedSource);
                phashOf(maskedSource, hash_);
            } else {
                phashOf(image_, hash_);
            }
        }
        if (!masked)
            return phashSimilarityTo(hash_, capture);
        thread_local cv::Mat maskedCapture;
        maskedCopy(capture, mask_, maskedCapture);
        return phashSimilarityTo(hash_, maskedCapture);
    }
    default:
        return 0.0;
    }
}
