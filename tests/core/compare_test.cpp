// The comparison methods on images of the comparison size.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "compare.h"

namespace {

using Unmasked = std::function<double(const cv::Mat&, const cv::Mat&)>;
using Masked = std::function<double(const cv::Mat&, const cv::Mat&, const cv::Mat&)>;

// Pairs the two forms of a method so that one loop can hold all methods to the same rule; the name
// goes into the trace of a failure.
struct Method {
    std::string name;
    Unmasked unmasked;
    Masked masked;
};

// Built at the first call and handed out by reference, so the loops do not copy the functions.
const std::vector<Method>& methods()
{
    static const std::vector<Method> all{
        {"l2", compare_l2_norm, compare_l2_norm_masked},
        {"histograms", compare_histograms, compare_histograms_masked},
        {"phash", compare_phash, compare_phash_masked},
    };
    return all;
}

// Histograms are single-precision bins: equal images give 1 only up to
// rounding in the last digits.
constexpr double tolerance = 1e-6;

class CompareTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixed seed gives the same images in each run. Both are drawn from one generator, one
        // after the other, which is what makes them differ.
        cv::RNG rng(12345);
        source = blobs(rng);
        other = blobs(rng);
        // The mask keeps the left half.
        leftHalf = cv::Mat::zeros(240, 320, CV_8UC1);
        // Columns 0 to 159 are kept, 160 to 319 are masked out; tests below change only the right
        // part and rely on this split.
        leftHalf(cv::Rect(0, 0, 160, 240)).setTo(255);
    }

    // Large smooth blobs of random colour: structure a perceptual hash sees
    // (fine noise would average out to grey).
    static cv::Mat blobs(cv::RNG& rng)
    {
        // Six rows by eight columns scale up by 40 both ways, so each random colour becomes a blob
        // about 40 pixels wide.
        cv::Mat coarse(6, 8, CV_8UC3);
        rng.fill(coarse, cv::RNG::UNIFORM, 0, 256);
        cv::Mat image;
        cv::resize(coarse, image, cv::Size(320, 240), 0, 0, cv::INTER_CUBIC);
        return image;
    }

    cv::Mat source;
    cv::Mat other;
    cv::Mat leftHalf;
    const cv::Mat black = cv::Mat::zeros(240, 320, CV_8UC3);
    const cv::Mat white = cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(255));
    const cv::Mat fullMask = cv::Mat(240, 320, CV_8UC1, cv::Scalar(255));
    const cv::Mat emptyMask = cv::Mat::zeros(240, 320, CV_8UC1);
};

TEST_F(CompareTest, EqualImagesScoreOneByEveryMethod)
{
    // A clone has its own buffer, so the score comes from equal pixels and not from shared memory.
    const cv::Mat copy = source.clone();
    for (const Method& m : methods()) {
        SCOPED_TRACE(m.name);
        EXPECT_NEAR(m.unmasked(source, copy), 1.0, tolerance);
        EXPECT_NEAR(m.masked(source, copy, leftHalf), 1.0, tolerance);
        EXPECT_NEAR(m.masked(source, copy, fullMask), 1.0, tolerance);
    }
    // These two must be exact: without any difference the L2 error is 0, and a perceptual hash
    // compared with an equal one has no differing bit.
    EXPECT_EQ(compare_l2_norm(source, copy), 1.0);
    EXPECT_EQ(compare_phash(source, copy), 1.0);
}

TEST_F(CompareTest, BlackAgainstWhite)
{
    // The error equals the largest possible one, 255 * sqrt(320 * 240 * 3) = 255 * 480, so the
    // quotient is exactly 1 and the score exactly 0.
    EXPECT_EQ(compare_l2_norm(black, white), 0.0);
    EXPECT_EQ(compare_l2_norm_masked(black, white, leftHalf), 0.0);
    // All pixels in two different bins: nothing in common.
    EXPECT_NEAR(compare_histograms(black, white), 0.0, tolerance);
    EXPECT_NEAR(compare_histograms_masked(black, white, leftHalf), 0.0, tolerance);
}

TEST_F(CompareTest, L2NormScalesTheErrorByTheLargestPossible)
{
    // One pixel differing by 255 in all three channels: error 255 * sqrt(3)
    // against the largest error 480 * 255.
    cv::Mat withWhitePixel = source.clone();
    // Both copies are changed at the same place, so this pixel is their sole difference, whatever
    // colour the source had there.
    withWhitePixel.at<cv::Vec3b>(10, 20) = cv::Vec3b(255, 255, 255);
    cv::Mat withBlackPixel = source.clone();
    withBlackPixel.at<cv::Vec3b>(10, 20) = cv::Vec3b(0, 0, 0);
    EXPECT_DOUBLE_EQ(compare_l2_norm(withWhitePixel, withBlackPixel), 1.0 - std::sqrt(3.0) / 480.0);

    // Masked: the largest error counts only the pixels the mask keeps.
    const cv::Mat halfWhite = black.clone();
    halfWhite(cv::Rect(0, 0, 80, 240)).setTo(cv::Scalar::all(255));  // half of the kept half
    // 19200 of the 38400 kept pixels differ fully. The error grows with the root of that share, so
    // the score is 1 - sqrt(0.5), about 0.29.
    EXPECT_DOUBLE_EQ(compare_l2_norm_masked(black, halfWhite, leftHalf), 1.0 - std::sqrt(0.5));
    // Without the mask the same 19200 pixels are a quarter of 76800, and the score is 1 - 0.5 =
    // 0.5.
    EXPECT_DOUBLE_EQ(compare_l2_norm(black, halfWhite), 1.0 - std::sqrt(0.25));
}

TEST_F(CompareTest, FullMaskGivesTheUnmaskedResult)
{
    EXPECT_DOUBLE_EQ(compare_l2_norm_masked(source, other, fullMask), compare_l2_norm(source, other));
    // A tolerance here, since histogram bins are rounded; the pHash below counts bits and must
    // match exactly.
    EXPECT_NEAR(compare_histograms_masked(source, other, fullMask), compare_histograms(source, other), tolerance);
    EXPECT_EQ(compare_phash_masked(source, other, fullMask), compare_phash(source, other));
}

TEST_F(CompareTest, DifferencesOutsideTheMaskDoNotCount)
{
    cv::Mat capture = source.clone();
    // The capture now equals the source in the kept half and the other image in the rest.
    other(cv::Rect(160, 0, 160, 240)).copyTo(capture(cv::Rect(160, 0, 160, 240)));
    for (const Method& m : methods()) {
        SCOPED_TRACE(m.name);
        EXPECT_NEAR(m.masked(source, capture, leftHalf), 1.0, tolerance);
        // Shows that the change is large enough for each method to notice, without which the
        // masked check above would prove nothing.
        EXPECT_LT(m.unmasked(source, capture), 1.0);
    }
}

TEST_F(CompareTest, MaskWithoutAnySetPixel)
{
    // L2 Norm has nothing to compare: a defined 0, never NaN.
    EXPECT_EQ(compare_l2_norm_masked(source, other, emptyMask), 0.0);
    // pHash compares two black images.
    EXPECT_EQ(compare_phash_masked(source, other, emptyMask), 1.0);
    // Just NaN is ruled out; the test pins no particular score for two empty histograms.
    EXPECT_FALSE(std::isnan(compare_histograms_masked(source, other, emptyMask)));
}

TEST_F(CompareTest, HistogramsUseEightBinsOf32PerChannel)
{
    // An image of one colour puts all its pixels into a single bin, so two such images score
    // either 1 or 0.
    const auto uniform = [](int b, int g, int r) { return cv::Mat(240, 320, CV_8UC3, cv::Scalar(b, g, r)); };
    // 0 and 31 are the two ends of the first bin, 224 and 255 those of the last, since 224 / 32 =
    // 7.
    EXPECT_NEAR(compare_histograms(uniform(0, 0, 0), uniform(31, 31, 31)), 1.0, tolerance);
    EXPECT_NEAR(compare_histograms(uniform(224, 224, 224), uniform(255, 255, 255)), 1.0, tolerance);
    // 31 and 32 are neighbours in value but fall into bins 0 and 1. The first and the third
    // channel are tried separately, so each has to have its bin edge there.
    EXPECT_NEAR(compare_histograms(uniform(31, 0, 0), uniform(32, 0, 0)), 0.0, tolerance);
    EXPECT_NEAR(compare_histograms(uniform(0, 0, 31), uniform(0, 0, 32)), 0.0, tolerance);

    // Half of the capture's pixels in the source's only bin, half in another:
    // Bhattacharyya distance sqrt(1 - 1/sqrt(2)).
    cv::Mat half = uniform(0, 0, 0);
    // Green 100 falls into bin 3, which spans 96 to 127, so half of the pixels leave the source's
    // bin.
    half(cv::Rect(0, 0, 160, 240)).setTo(cv::Scalar(0, 100, 0));
    // The shares 1 and 0.5 overlap by sqrt(1 * 0.5), about 0.707; the distance is sqrt(1 - 0.707),
    // about 0.541, and the score about 0.459.
    EXPECT_NEAR(compare_histograms(uniform(0, 0, 0), half), 1.0 - std::sqrt(1.0 - 1.0 / std::sqrt(2.0)), tolerance);
}

TEST_F(CompareTest, ChannelOrderDoesNotChangeL2OrHistograms)
{
    cv::Mat sourceRgb;
    cv::Mat otherRgb;
    cv::cvtColor(source, sourceRgb, cv::COLOR_BGR2RGB);
    cv::cvtColor(other, otherRgb, cv::COLOR_BGR2RGB);
    // Swapping channels in both images reorders the terms of the sum and the bins of the
    // histogram, but changes none of their values. pHash is left out of this rule.
    EXPECT_DOUBLE_EQ(compare_l2_norm(sourceRgb, otherRgb), compare_l2_norm(source, other));
    EXPECT_NEAR(compare_histograms(sourceRgb, otherRgb), compare_histograms(source, other), tolerance);
}

TEST_F(CompareTest, PHashSimilarityIsAWholeMultipleOfOneSixtyFourth)
{
    cv::RNG rng(777);
    // Guards the loop: a hash that gave nothing but 0 and 1 would also pass the whole number
    // check.
    bool sawPartialMatch = false;
    for (int i = 0; i < 20; ++i) {
        cv::Mat noisy = source.clone();
        cv::Mat noise(source.size(), CV_8UC3);
        // The upper bound is exclusive, so the first round adds no noise at all and later rounds
        // add more and more; sums above 255 saturate.
        rng.fill(noise, cv::RNG::UNIFORM, 0, 20 * i + 1);
        noisy += noise;
        const double similarity = compare_phash(source, noisy);
        // Multiplying by 64, a power of two, is exact in a double, so comparing with the rounded
        // value needs no tolerance.
        const double sixtyFourths = similarity * 64.0;
        EXPECT_EQ(sixtyFourths, std::round(sixtyFourths)) << similarity;
        EXPECT_GE(similarity, 0.0);
        EXPECT_LE(similarity, 1.0);
        sawPartialMatch = sawPartialMatch || (similarity > 0.0 && similarity < 1.0);
    }
    EXPECT_TRUE(sawPartialMatch);
    // Unrelated blobs must stay clearly below a match, so a hash that calls nearly everything
    // equal fails here.
    EXPECT_LT(compare_phash(source, other), 0.9);
}

TEST_F(CompareTest, ComparingLeavesTheInputsUnchanged)
{
    const cv::Mat sourceBefore = source.clone();
    const cv::Mat otherBefore = other.clone();
    for (const Method& m : methods()) {
        m.unmasked(source, other);
        m.masked(source, other, leftHalf);
    }
    // NORM_INF is the largest single difference, so 0 means that no channel of any pixel changed.
    EXPECT_EQ(cv::norm(source, sourceBefore, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(other, otherBefore, cv::NORM_INF), 0.0);
}

TEST_F(CompareTest, MaskedPHashHashesTheImagesBlackenedOutsideTheMask)
{
    const cv::Mat& capture = other;
    cv::Mat sourceAnd;
    cv::Mat captureAnd;
    // The destinations start empty, so pixels that the mask leaves out are the zeros of a newly
    // allocated image.
    cv::bitwise_and(source, source, sourceAnd, leftHalf);
    cv::bitwise_and(capture, capture, captureAnd, leftHalf);
    const double expected = compare_phash(sourceAnd, captureAnd);
    // The kept halves really differ; otherwise both sides of the next check could be 1 without the
    // images having been hashed properly.
    EXPECT_LT(expected, 1.0);
    EXPECT_EQ(compare_phash_masked(source, capture, leftHalf), expected);
}

TEST_F(CompareTest, MaskedPHashReusesNoStalePixels)
{
    // A second masked comparison with a smaller mask must not see pixels the
    // first one copied.
    EXPECT_EQ(compare_phash_masked(source, other, fullMask), compare_phash(source, other));
    // Changed and source differ in the right half alone, which leftHalf removes. A right half left
    // over from the full mask call would bring the score below 1.
    cv::Mat changed = source.clone();
    other(cv::Rect(160, 0, 160, 240)).copyTo(changed(cv::Rect(160, 0, 160, 240)));
    EXPECT_EQ(compare_phash_masked(changed, source, leftHalf), 1.0);
}

TEST_F(CompareTest, CompareByMethodPicksByIndexAndMask)
{
    cv::Mat capture = source.clone();
    other(cv::Rect(160, 0, 160, 240)).copyTo(capture(cv::Rect(160, 0, 160, 240)));
    // An empty Mat as the mask selects the unmasked form.
    EXPECT_EQ(compare_by_method(L2_NORM, source, capture, cv::Mat()), compare_l2_norm(source, capture));
    EXPECT_EQ(compare_by_method(L2_NORM, source, capture, leftHalf), compare_l2_norm_masked(source, capture, leftHalf));
    EXPECT_EQ(compare_by_method(HISTOGRAMS, source, capture, cv::Mat()), compare_histograms(source, capture));
    EXPECT_EQ(compare_by_method(HISTOGRAMS, source, capture, leftHalf),
              compare_histograms_masked(source, capture, leftHalf));
    EXPECT_EQ(compare_by_method(PHASH, source, capture, cv::Mat()), compare_phash(source, capture));
    EXPECT_EQ(compare_by_method(PHASH, source, capture, leftHalf), compare_phash_masked(source, capture, leftHalf));
    // The capture differs from the source only outside the mask, so the two scores must differ; if
    // the mask were ignored they would be equal.
    EXPECT_NE(compare_by_method(L2_NORM, source, capture, cv::Mat()), compare_by_method(L2_NORM, source, capture, leftHalf));
    // An index that names no method, above or below the range, scores 0 and does not throw.
    EXPECT_EQ(compare_by_method(3, source, capture, cv::Mat()), 0.0);
    EXPECT_EQ(compare_by_method(-1, source, capture, cv::Mat()), 0.0);
}

TEST_F(CompareTest, InputsOutsideThePreconditionsScoreZero)
{
    const cv::Mat smaller = cv::Mat::zeros(120, 160, CV_8UC3);
    const cv::Mat fourChannels = cv::Mat::zeros(240, 320, CV_8UC4);
    const cv::Mat smallMask = cv::Mat(120, 160, CV_8UC1, cv::Scalar(255));
    for (const Method& m : methods()) {
        SCOPED_TRACE(m.name);
        // Each line breaks one precondition: size, empty images, four channels, a mask of another
        // size, and a capture of another size. Where the two images are identical, a comparison
        // that skipped the check could give 1, so 0 shows that the input was turned away.
        EXPECT_EQ(m.unmasked(source, smaller), 0.0);
        EXPECT_EQ(m.unmasked(cv::Mat(), cv::Mat()), 0.0);
        EXPECT_EQ(m.unmasked(fourChannels, fourChannels), 0.0);
        EXPECT_EQ(m.masked(source, source, smallMask), 0.0);
        EXPECT_EQ(m.masked(source, smaller, leftHalf), 0.0);
    }
}

// A prepared image gives bit for bit what the plain functions give, for every
// method and masking, capture after capture, with the method changing between
// captures (the run reads it at every frame), and 0 where they give 0.
TEST_F(CompareTest, PreparedImageGivesExactlyWhatThePlainFunctionsGive)
{
    cv::RNG rng(777);
    // Equal, unrelated and extreme captures come first; more blobs and a noisy source follow,
    // eight in all.
    std::vector<cv::Mat> captures{source.clone(), other, black, white};
    for (int i = 0; i < 3; ++i)
        captures.push_back(blobs(rng));
    cv::Mat noisy = source.clone();
    // Overwrites the clone, which just supplies size and type. Negative draws saturate to 0 in 8
    // bits, so the noise can only brighten.
    cv::randn(noisy, cv::Scalar::all(0), cv::Scalar::all(20));
    captures.push_back(source + noisy);

    const std::vector<std::pair<const char*, cv::Mat>> masks{
        {"no mask", cv::Mat()}, {"left half", leftHalf}, {"full", fullMask}, {"empty", emptyMask}};
    for (const auto& [maskName, mask] : masks) {
        SCOPED_TRACE(maskName);
        // One object serves all captures and methods for this mask, so anything kept from an
        // earlier call that should not be would show as a differing score.
        PreparedImage prepared(source, mask);
        const cv::Mat sourceBefore = source.clone();
        // In the second round each capture comes back after all the others have been through the
        // object.
        for (int round = 0; round < 2; ++round) {
            for (size_t c = 0; c < captures.size(); ++c) {
                // 3 names no method; both sides must then give 0.
                for (const int method : {0, 1, 2, 3}) {
                    SCOPED_TRACE("capture " + std::to_string(c) + ", method " + std::to_string(method));
                    // Compared with EXPECT_EQ and not with the tolerance: the prepared path has to
                    // round exactly as the plain one does, histograms included.
                    EXPECT_EQ(prepared.similarity(method, captures[c]),
                              compare_by_method(method, source, captures[c], mask));
                }
            }
        }
        EXPECT_EQ(cv::norm(source, sourceBefore, cv::NORM_INF), 0.0) << "the image is left as it was";
    }

    // The largest error there is, and odd sizes (the comparison form is
    // 320x240, the function takes any).
    for (const cv::Size size : {cv::Size(320, 240), cv::Size(1, 1), cv::Size(321, 241), cv::Size(30000, 3)}) {
        // Black against white sums 76800 * 3 * 255 * 255 = 14,981,760,000 at 320x240, more than 32
        // bits can hold, so a sum kept too narrow would show here.
        const cv::Mat blackImage = cv::Mat::zeros(size, CV_8UC3);
        const cv::Mat whiteImage(size, CV_8UC3, cv::Scalar::all(255));
        cv::Mat someMask(size, CV_8UC1);
        // Seeding with the area keeps the mask the same in each run.
        cv::RNG(size.area()).fill(someMask, cv::RNG::UNIFORM, 0, 3);  // 0, 1 and 2: any non-zero counts
        for (const cv::Mat& mask : {cv::Mat(), someMask}) {
            PreparedImage prepared(blackImage, mask);
            EXPECT_EQ(prepared.similarity(L2_NORM, whiteImage), compare_by_method(L2_NORM, blackImage, whiteImage, mask))
                << size;
        }
    }

    const cv::Mat smaller = cv::Mat::zeros(120, 160, CV_8UC3);
    const cv::Mat smallMask = cv::Mat(120, 160, CV_8UC1, cv::Scalar(255));
    for (const int method : {0, 1, 2}) {
        // The four ways to have nothing to compare: no image prepared, a capture of another size,
        // a mask of another size, and an image with four channels. The last three show that bad
        // input given to the constructor or to the call ends in a score of 0, not in an exception.
        EXPECT_EQ(PreparedImage().similarity(method, source), 0.0);
        EXPECT_EQ(PreparedImage(source, cv::Mat()).similarity(method, smaller), 0.0);
        EXPECT_EQ(PreparedImage(source, smallMask).similarity(method, source), 0.0);
        EXPECT_EQ(PreparedImage(cv::Mat::zeros(240, 320, CV_8UC4), cv::Mat()).similarity(method, source), 0.0);
    }
}

}  // namespace
