// The frame pipeline: a capture into comparison form, the live view's picture,
// and what a run compares with when nothing could be captured.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "compare.h"
#include "frame_pipeline.h"
#include "frame_scaling.h"
#include "image_forms.h"
#include "fake_platform.h"

namespace {

cv::Mat randomImage(int width, int height, int type, int seed)
{
    cv::Mat image(height, width, type);
    cv::RNG(seed).fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

bool equal(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(FramePipeline, ComparisonFormScalesByMaskingAndKeepsItsBuffers)
{
    // Even rows and columns hold the picture, odd ones hold noise: nearest
    // neighbour scaling by one half picks exactly the picture.
    const cv::Mat picture = randomImage(RESIZE_WIDTH, RESIZE_HEIGHT, CV_8UC4, 8);
    cv::Mat capture = randomImage(2 * RESIZE_WIDTH, 2 * RESIZE_HEIGHT, CV_8UC4, 9);
    for (int y = 0; y < RESIZE_HEIGHT; ++y) {
        for (int x = 0; x < RESIZE_WIDTH; ++x)
            capture.at<cv::Vec4b>(2 * y, 2 * x) = picture.at<cv::Vec4b>(y, x);
    }
    cv::Mat pictureBgr;
    cv::cvtColor(picture, pictureBgr, cv::COLOR_BGRA2BGR);

    FramePipeline frames;
    const cv::Mat& masked = frames.comparisonForm(capture, true);
    EXPECT_TRUE(equal(masked, pictureBgr));
    const uchar* maskedBuffer = masked.data;

    const cv::Mat& unmasked = frames.comparisonForm(capture, false);
    ASSERT_EQ(unmasked.size(), cv::Size(RESIZE_WIDTH, RESIZE_HEIGHT));
    ASSERT_EQ(unmasked.type(), CV_8UC3);
    cv::Mat linear;
    cv::resize(capture, linear, cv::Size(RESIZE_WIDTH, RESIZE_HEIGHT));
    cv::cvtColor(linear, linear, cv::COLOR_BGRA2BGR);
    EXPECT_TRUE(equal(unmasked, linear));
    // Each masking keeps its own form: the masked one is still there, in the
    // same buffer.
    EXPECT_TRUE(equal(frames.comparisonForm(capture, true), pictureBgr));
    EXPECT_EQ(frames.comparisonForm(capture, true).data, maskedBuffer);

    cv::Mat rgb;
    cv::cvtColor(linear, rgb, cv::COLOR_BGR2RGB);
    EXPECT_TRUE(equal(frames.comparisonForm(capture, false, ColourOrder::Rgb), rgb));

    EXPECT_TRUE(frames.comparisonForm(cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(0)), false).empty());
    EXPECT_TRUE(frames.comparisonForm(cv::Mat(), true).empty());
}

// The comparison form has OpenCV's bytes at every region size: the faster
// scaling of a capture twice the comparison size must not change a single
// one. Random pixels make every rounding case of the 2x2 means occur.
struct RegionSize {
    int width;
    int height;
};

void PrintTo(const RegionSize& size, std::ostream* out) { *out << size.width << "x" << size.height; }

class ComparisonFormBytes : public testing::TestWithParam<RegionSize> {};

TEST_P(ComparisonFormBytes, AreOpenCvsByMaskingAndColourOrder)
{
    const RegionSize size = GetParam();
    FramePipeline frames;
    for (int seed = 0; seed < 3; ++seed) {
        cv::Mat capture = randomImage(size.width, size.height, CV_8UC4, 100 + seed);
        if (seed == 1)
            capture.setTo(cv::Scalar::all(255));  // the largest sums
        for (const bool masked : {false, true}) {
            cv::Mat scaled;
            cv::resize(capture, scaled, cv::Size(RESIZE_WIDTH, RESIZE_HEIGHT), 0, 0,
                       masked ? cv::INTER_NEAREST : cv::INTER_LINEAR);
            for (const ColourOrder order : {ColourOrder::Bgr, ColourOrder::Rgb}) {
                cv::Mat expected;
                cv::cvtColor(scaled, expected, order == ColourOrder::Rgb ? cv::COLOR_BGRA2RGB : cv::COLOR_BGRA2BGR);
                EXPECT_TRUE(equal(frames.comparisonForm(capture, masked, order), expected))
                    << size.width << "x" << size.height << (masked ? " masked" : "") << " seed " << seed
                    << (order == ColourOrder::Rgb ? " RGB" : " BGR");
                // The halving on the build's baseline instructions too, where
                // the processor has wider ones.
                if (halves_to(capture, cv::Size(RESIZE_WIDTH, RESIZE_HEIGHT))) {
                    cv::Mat halved;
                    halve_bgra(capture, halved, masked ? Halving::Nearest : Halving::Mean,
                               order == ColourOrder::Rgb ? HalfForm::Rgb : HalfForm::Bgr, Instructions::Baseline);
                    EXPECT_TRUE(equal(halved, expected)) << (masked ? "masked" : "") << " seed " << seed << " baseline";
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ComparisonFormBytes,
    testing::Values(RegionSize{1, 1}, RegionSize{320, 240}, RegionSize{321, 241}, RegionSize{500, 300},
                    RegionSize{640, 480}, RegionSize{641, 480}, RegionSize{640, 481}, RegionSize{639, 479},
                    RegionSize{1280, 720}, RegionSize{1280, 960}, RegionSize{1920, 1080}, RegionSize{333, 999}),
    [](const testing::TestParamInfo<RegionSize>& info) {
        return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
    });

TEST(FramePipeline, ComparisonFormOfAPartOfALargerPicture)
{
    // A capture need not own its rows: a 640x480 view into a wider picture
    // has gaps between its rows.
    const cv::Mat wide = randomImage(700, 500, CV_8UC4, 7);
    const cv::Mat view = wide(cv::Rect(30, 11, 2 * RESIZE_WIDTH, 2 * RESIZE_HEIGHT));
    FramePipeline frames;
    for (const bool masked : {false, true}) {
        cv::Mat expected;
        cv::resize(view, expected, cv::Size(RESIZE_WIDTH, RESIZE_HEIGHT), 0, 0,
                   masked ? cv::INTER_NEAREST : cv::INTER_LINEAR);
        cv::cvtColor(expected, expected, cv::COLOR_BGRA2BGR);
        EXPECT_TRUE(equal(frames.comparisonForm(view, masked), expected)) << (masked ? "masked" : "linear");
    }
}

TEST(FramePipeline, CaptureForComparisonIsBlackWhenNothingCanBeCaptured)
{
    FakeWindowSystem windows;
    const platform::WindowHandle game = windows.addWindow("Game", {0, 0, 64, 48}, {0, 0}, {64, 48});
    windows.setPicture(game, cv::Mat(48, 64, CV_8UC3, cv::Scalar(10, 200, 30)));
    const cv::Mat black(RESIZE_HEIGHT, RESIZE_WIDTH, CV_8UC3, cv::Scalar::all(0));

    FramePipeline frames;
    const cv::Mat& seen = frames.captureForComparison(&windows, game, {0, 0, 64, 48}, false);
    EXPECT_TRUE(equal(seen, cv::Mat(RESIZE_HEIGHT, RESIZE_WIDTH, CV_8UC3, cv::Scalar(10, 200, 30))));

    struct Case {
        const char* what;
        platform::WindowSystem* windows;
        platform::Rect rect;
    } cases[] = {
        {"no window system", nullptr, {0, 0, 64, 48}},
        {"an empty rectangle", &windows, {0, 0, 0, 48}},
    };
    for (const Case& c : cases) {
        for (const bool masked : {false, true})
            EXPECT_TRUE(equal(frames.captureForComparison(c.windows, game, c.rect, masked), black)) << c.what;
    }
}

TEST(FramePipeline, DisplayFormIsTheLiveViewSizeOpaque)
{
    const cv::Mat capture(480, 640, CV_8UC4, cv::Scalar(1, 2, 3, 0));
    FramePipeline frames;
    const cv::Mat& shown = frames.displayForm(capture);
    EXPECT_TRUE(equal(shown, cv::Mat(DISPLAY_HEIGHT, DISPLAY_WIDTH, CV_8UC4, cv::Scalar(1, 2, 3, 255))));
    // The colours are those of the scaled picture converted to RGB, as the
    // view has always shown them.
    const cv::Mat noise = randomImage(641, 479, CV_8UC4, 3);
    cv::Mat scaled;
    cv::resize(noise, scaled, cv::Size(DISPLAY_WIDTH, DISPLAY_HEIGHT));
    cv::Mat expected;
    cv::cvtColor(scaled, expected, cv::COLOR_BGRA2RGB);
    cv::Mat seen;
    cv::cvtColor(frames.displayForm(noise), seen, cv::COLOR_BGRA2RGB);
    EXPECT_TRUE(equal(seen, expected));
    EXPECT_TRUE(equal(FramePipeline::bgrPicture(capture), cv::Mat(480, 640, CV_8UC3, cv::Scalar(1, 2, 3))));
    EXPECT_TRUE(FramePipeline::bgrPicture(cv::Mat()).empty());
}

// The live view's picture has OpenCV's bytes at every region size: its own
// linear scaling (and the halving at twice the display size) must give what
// cv::resize gives, made opaque, for reductions, enlargements and pictures of
// a single row or column alike.
class DisplayFormBytes : public testing::TestWithParam<RegionSize> {};

TEST_P(DisplayFormBytes, AreOpenCvsLinearScalingMadeOpaque)
{
    const RegionSize size = GetParam();
    const cv::Size display(DISPLAY_WIDTH, DISPLAY_HEIGHT);
    FramePipeline frames;
    // The scaling on the build's baseline instructions too, where the
    // processor has wider ones.
    LinearScaler baseline(Instructions::Baseline);
    for (int seed = 0; seed < 3; ++seed) {
        cv::Mat capture = randomImage(size.width, size.height, CV_8UC4, 200 + seed);
        if (seed == 1)
            capture.setTo(cv::Scalar::all(255));  // the largest sums
        cv::Mat expected;
        cv::resize(capture, expected, display);
        cv::bitwise_or(expected, cv::Scalar(0, 0, 0, 255), expected);
        EXPECT_TRUE(equal(frames.displayForm(capture), expected))
            << size.width << "x" << size.height << " seed " << seed;
        cv::Mat scaled;
        if (halves_to(capture, display))
            halve_bgra(capture, scaled, Halving::Mean, HalfForm::BgraOpaque, Instructions::Baseline);
        else if (capture.size() != display)
            baseline.scale(capture, display, scaled);
        if (!scaled.empty()) {
            EXPECT_TRUE(equal(scaled, expected)) << size.width << "x" << size.height << " seed " << seed << " baseline";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, DisplayFormBytes,
    testing::Values(RegionSize{1, 1}, RegionSize{2, 3}, RegionSize{17, 400}, RegionSize{800, 50},
                    RegionSize{239, 179}, RegionSize{240, 180}, RegionSize{241, 181}, RegionSize{320, 240},
                    RegionSize{480, 360}, RegionSize{481, 360}, RegionSize{640, 480}, RegionSize{641, 479},
                    RegionSize{720, 540}, RegionSize{1280, 720}, RegionSize{1920, 1080}, RegionSize{2560, 1440},
                    RegionSize{333, 999}, RegionSize{4000, 7}),
    [](const testing::TestParamInfo<RegionSize>& info) {
        return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
    });

// The live view paints a picture only when what it shows changed: the
// display form is compared with the one before, byte for byte.
TEST(FramePipeline, DisplayFormChangedFollowsWhatTheViewShows)
{
    const auto shown = [](const cv::Mat& bgra) {
        cv::Mat scaled;
        cv::resize(bgra, scaled, cv::Size(DISPLAY_WIDTH, DISPLAY_HEIGHT));
        return scaled;
    };
    cv::Mat picture = randomImage(640, 480, CV_8UC4, 5);
    cv::Mat wide = randomImage(700, 500, CV_8UC4, 6);
    const cv::Mat part = wide(cv::Rect(8, 4, 640, 480));  // rows with gaps between them
    cv::Mat changedBlock = picture.clone();
    changedBlock(cv::Rect(100, 100, 40, 40)).setTo(cv::Scalar(1, 2, 3, 0));
    cv::Mat fourthByte = picture.clone();
    cv::Mat alpha(fourthByte.size(), CV_8UC1, cv::Scalar(77));
    cv::insertChannel(alpha, fourthByte, 3);

    struct Step {
        const char* what;
        cv::Mat picture;
    };
    const Step steps[] = {
        {"the first picture", picture},
        {"the same picture, another buffer", picture.clone()},
        {"a block changed", changedBlock},
        {"the same again", changedBlock},
        {"only the fourth byte changed", fourthByte},
        {"back to the first", picture},
        {"another size", picture(cv::Rect(0, 0, 320, 480))},
        {"a part of a larger picture", part},
        {"the same part", part},
    };
    FramePipeline frames;
    cv::Mat before;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const cv::Mat expected = shown(step.picture);
        cv::Mat seen;
        cv::cvtColor(frames.displayForm(step.picture), seen, cv::COLOR_BGRA2BGR);
        cv::Mat expectedBgr;
        cv::cvtColor(expected, expectedBgr, cv::COLOR_BGRA2BGR);
        EXPECT_TRUE(equal(seen, expectedBgr));
        const bool changed = before.empty() || !equal(seen, before);
        EXPECT_EQ(frames.displayFormChanged(), changed);
        before = seen;
    }

    // The backend reuses its buffer: a change in place is a change.
    frames.displayForm(part);
    wide(cv::Rect(300, 200, 50, 50)).setTo(cv::Scalar(9, 9, 9, 0));
    frames.displayForm(part);
    EXPECT_TRUE(frames.displayFormChanged());
    // Outside the part it is not.
    wide(cv::Rect(0, 0, 8, 500)).setTo(cv::Scalar(200, 0, 0, 0));
    frames.displayForm(part);
    EXPECT_FALSE(frames.displayFormChanged());
}

}  // namespace
