// The search of Align Region and the numbering of screenshots, without a window.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "region_alignment.h"
#include "screenshots.h"

namespace {

// Pairs each size with its scale index k, so a caller can tell which scales were left out: a scale
// for which alignment_template_size gives no size adds no entry and leaves k with a gap.
std::vector<std::pair<int, cv::Size>> triedSizes(cv::Size reference, cv::Size capture)
{
    std::vector<std::pair<int, cv::Size>> tried;
    const auto scales = alignment_scales();
    for (int k = 0; k < ALIGNMENT_SCALE_COUNT; ++k)
        if (const auto size = alignment_template_size(reference, scales[k], capture))
            tried.emplace_back(k, *size);
    return tried;
}

// The step is 2.8 / 55 = 0.0509..., so scale k is 0.2 + k * 2.8 / 55. The two ends are compared
// exactly, the ones between up to a few units of rounding.
TEST(RegionAlignmentScales, FiftySixEvenStepsFromPointTwoToThree)
{
    const auto scales = alignment_scales();
    EXPECT_EQ(scales[0], 0.2);
    EXPECT_DOUBLE_EQ(scales[1], 0.25090909090909091);
    // 1.0 would need k = 0.8 * 55 / 2.8 = 15.71..., so it falls between these two steps and no
    // scale equals it.
    EXPECT_DOUBLE_EQ(scales[15], 0.96363636363636362);
    EXPECT_DOUBLE_EQ(scales[16], 1.0145454545454546);
    EXPECT_EQ(scales[55], 3.0);
    for (int k = 1; k < ALIGNMENT_SCALE_COUNT; ++k) {
        EXPECT_GT(scales[k], scales[k - 1]);
        EXPECT_NE(scales[k], 1.0);
    }
}

TEST(RegionAlignmentScales, ReferenceIsNeverTriedAtItsOwnSize)
{
    const auto tried = triedSizes(cv::Size(100, 50), cv::Size(1000, 1000));
    ASSERT_EQ(tried.size(), 56u);
    EXPECT_EQ(tried[0].second, cv::Size(20, 10));
    // Sizes are truncated, not rounded: 50 * 0.2509... = 12.54... and, for k 16 below, 50 *
    // 1.0145... = 50.72... gives 50.
    EXPECT_EQ(tried[1].second, cv::Size(25, 12));
    EXPECT_EQ(tried[15].second, cv::Size(96, 48));
    EXPECT_EQ(tried[16].second, cv::Size(101, 50));
    EXPECT_EQ(tried[55].second, cv::Size(300, 150));
    // At k 16 the height equals the reference's 50, but the width is 101, so the sizes are
    // compared as a whole.
    for (const auto& [k, size] : tried)
        EXPECT_NE(size, cv::Size(100, 50)) << "k " << k;
}

TEST(RegionAlignmentScales, OnlyScalesThatFitAreTried)
{
    // A reference twice the region's size fits up to 0.4545... (k 5).
    auto tried = triedSizes(cv::Size(400, 300), cv::Size(200, 150));
    ASSERT_EQ(tried.size(), 6u);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(tried[k].first, k);
    // 400 * 0.4545... = 181.8... and 300 * 0.4545... = 136.3.... The next scale, 0.5054..., would
    // give 202 by 151, which no longer fits 200 by 150.
    EXPECT_EQ(tried[5].second, cv::Size(181, 136));

    // As large as the capture in one dimension is still tried.
    EXPECT_EQ(alignment_template_size(cv::Size(100, 50), 3.0, cv::Size(300, 150)), cv::Size(300, 150));
    // One pixel too narrow is enough to rule the scale out, even though the height still fits.
    EXPECT_EQ(alignment_template_size(cv::Size(100, 50), 3.0, cv::Size(299, 150)), std::nullopt);

    // Larger than the capture at every scale.
    EXPECT_TRUE(triedSizes(cv::Size(1005, 10), cv::Size(200, 200)).empty());
}

TEST(RegionAlignmentScales, SizesTruncatedToZeroAreSkipped)
{
    // 4 pixels at 0.2 to 0.2 + 4 steps is less than one pixel.
    const auto tried = triedSizes(cv::Size(4, 40), cv::Size(1000, 1000));
    ASSERT_FALSE(tried.empty());
    // 4 * 0.2 = 0.8 truncates to 0, while k 1 gives 4 * 0.2509... = 1.003..., the first usable
    // width.
    EXPECT_EQ(tried.front().second.width, 1);
    for (const auto& [k, size] : tried)
        EXPECT_GT(size.width, 0) << "k " << k;
    // Even at 3.0 the template is only 12 by 120, so the missing entries come from widths of zero
    // and not from the capture's limits.
    EXPECT_LT(tried.size(), 56u);
}

// The same seed gives the same picture on each run. The upper bound 256 is exclusive, so the bytes
// cover 0 to 255.
cv::Mat noise(cv::Size size, std::uint64_t seed)
{
    cv::Mat picture(size, CV_8UC3);
    cv::RNG(seed).fill(picture, cv::RNG::UNIFORM, 0, 256);
    return picture;
}

TEST(RegionBestAlignment, FindsAnExactlyScaledCopy)
{
    const cv::Mat reference = noise(cv::Size(60, 45), 1);
    cv::Mat capture = noise(cv::Size(320, 240), 2);
    // k 20: 0.2 + 20 * 2.8 / 55 = 1.218..., 73 by 54.
    cv::Mat copy;
    // Uses resize's default linear interpolation. A similarity within 1e-6 of 1 needs the search
    // to scale the reference to the same pixels.
    cv::resize(reference, copy, cv::Size(73, 54));
    // The rectangle must have exactly the copy's size and type: copyTo then writes into the
    // capture's own pixels, where a mismatch would allocate a new picture and leave the capture
    // unchanged.
    copy.copyTo(capture(cv::Rect(200, 150, 73, 54)));

    const AlignmentMatch best = best_alignment(capture, reference);
    EXPECT_NEAR(best.similarity, 1.0, 1e-6);
    EXPECT_EQ(best.size, cv::Size(73, 54));
    EXPECT_EQ(best.location, cv::Point(200, 150));
}

TEST(RegionBestAlignment, SimilarityIsOneMinusTheShareOfTheLargestSquaredDifference)
{
    // Every pixel of every channel differs by 51: 1 - (51 / 255)^2 = 0.96 at
    // every scale and every place (up to the rounding of the matching).
    const cv::Mat capture(150, 150, CV_8UC3, cv::Scalar::all(0));
    // Rows come first: this is 50 wide and 25 high, so even scale 3.0 (150 by 75) fits the
    // capture.
    const cv::Mat reference(25, 50, CV_8UC3, cv::Scalar::all(51));
    const AlignmentMatch best = best_alignment(capture, reference);
    EXPECT_NEAR(best.similarity, 0.96, 1e-6);
}

TEST(RegionBestAlignment, EqualSimilaritiesKeepTheSmallerScale)
{
    // Perfect at every scale: a later scale must be strictly better to win.
    // (Black on black: the matching's sums are exactly zero everywhere.)
    const cv::Mat capture(200, 200, CV_8UC3, cv::Scalar::all(0));
    const cv::Mat reference(30, 30, CV_8UC3, cv::Scalar::all(0));
    const AlignmentMatch best = best_alignment(capture, reference);
    EXPECT_EQ(best.similarity, 1.0);
    // 30 * 0.2 = 6, the size at k 0, the first scale tried.
    EXPECT_EQ(best.size, cv::Size(6, 6));
    EXPECT_EQ(best.location, cv::Point(0, 0));
}

TEST(RegionBestAlignment, NothingTriedLeavesSimilarityZero)
{
    // 600 * 0.2 = 120 is already larger than 100, so no scale fits.
    const AlignmentMatch tooLarge = best_alignment(noise(cv::Size(100, 100), 1), noise(cv::Size(600, 600), 2));
    EXPECT_EQ(tooLarge.similarity, 0.0);
    EXPECT_EQ(best_alignment(cv::Mat(), noise(cv::Size(10, 10), 1)).similarity, 0.0);

    // Opposite colours everywhere: similarity 0 is no improvement on 0.
    const AlignmentMatch opposite = best_alignment(cv::Mat(100, 100, CV_8UC3, cv::Scalar::all(0)),
                                                   cv::Mat(20, 20, CV_8UC3, cv::Scalar::all(255)));
    // Compared with the acceptance limit instead of 0, which leaves room for rounding in the
    // matching.
    EXPECT_LT(opposite.similarity, ALIGNMENT_ACCEPTED_SIMILARITY);
}

// ---------------------------------------------------------------------------
// Screenshot names

struct NumberingCase {
    // Also becomes the suffix of the test's name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    std::vector<int> taken;
    // The file name alone; the test puts the folder in front.
    QString expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NumberingCase.
void PrintTo(const NumberingCase& c, std::ostream* out) { *out << c.name; }

class RegionScreenshotNumbering : public ::testing::TestWithParam<NumberingCase> {};

// Three digits are a minimum width: 7 gives 007, while 1000 keeps its four digits.
QString nameFor(int number) { return QStringLiteral("%1_SplitImage.png").arg(number, 3, 10, QLatin1Char('0')); }

TEST_P(RegionScreenshotNumbering, FirstFreeNumberFromOne)
{
    QTemporaryDir dir;
    // The trailing slash is needed because names are appended to the folder as plain text.
    const QString folder = dir.path() + QLatin1Char('/');
    for (const int number : GetParam().taken) {
        QFile file(folder + nameFor(number));
        // Opening for writing is what creates the empty file; it is closed as the loop's QFile
        // goes out of scope.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(first_free_screenshot_path(folder), folder + GetParam().expected);
}

// Both ends are included, so range(1, 999) takes every three-digit name from 001 on; first > last
// gives an empty list.
std::vector<int> range(int first, int last)
{
    std::vector<int> numbers;
    for (int n = first; n <= last; ++n)
        numbers.push_back(n);
    return numbers;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegionScreenshotNumbering,
    ::testing::Values(NumberingCase{"Empty", {}, QStringLiteral("001_SplitImage.png")},
                      NumberingCase{"AfterTwo", {1, 2}, QStringLiteral("003_SplitImage.png")},
                      NumberingCase{"GapFilled", {1, 3}, QStringLiteral("002_SplitImage.png")},
                      NumberingCase{"OnlyLaterOnes", {2, 3, 50}, QStringLiteral("001_SplitImage.png")},
                      NumberingCase{"FourDigitsAfter999", range(1, 999), QStringLiteral("1000_SplitImage.png")},
                      NumberingCase{"Past1000", range(1, 1003), QStringLiteral("1004_SplitImage.png")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegionScreenshotNames, AnyEntryWithTheNameIsTaken)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    ASSERT_TRUE(QDir(folder).mkdir(nameFor(1)));
    // The link's target does not exist, so a check that follows links would take 002 for free.
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("nowhere"), folder + nameFor(2)));  // dangling
    // Names of other kinds do not count.
    QFile other(folder + QStringLiteral("3_SplitImage.png"));
    // Without its leading zeros this is a different name from 003_SplitImage.png, so number 3 is
    // still free.
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    EXPECT_EQ(first_free_screenshot_path(folder), folder + nameFor(3));
}

}  // namespace
