// The live view during a run through the window: from FPS Limit 60 on, a
// refresh shows the run's next capture instead of capturing the region a
// second time, and it shows the same picture as from a capture of its own.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <optional>

#include "run_fixture.h"
#include "screen_region_test_support.h"
#include "window_test_main.h"

namespace {

cv::Mat noisePicture(int capture)
{
    cv::Mat picture(48, 64, CV_8UC3);
    cv::RNG(1000 + static_cast<std::uint64_t>(capture)).fill(picture, cv::RNG::UNIFORM, 0, 256);
    return picture;
}

struct LiveViewCase {
    const char* name;
    int fps;
    bool waitsForTheRun;
};

void PrintTo(const LiveViewCase& c, std::ostream* out) { *out << c.name; }

class RunLiveView : public RunFixture, public testing::WithParamInterface<LiveViewCase> {};

TEST_P(RunLiveView, ARefreshShowsTheRunsNextCaptureFromSixtyFramesASecondOn)
{
    const LiveViewCase c = GetParam();
    addImage("a.png", 0);  // far from every noise picture: no split
    w().form().fpslimitSpinBox->setValue(c.fps);
    w().form().liveimageCheckBox->click();
    ASSERT_TRUE(w().liveViewTimer().isActive());
    // The view stays on, but only the test makes its refreshes come due.
    w().liveViewTimer().setInterval(24 * 60 * 60 * 1000);

    // Every capture is a picture of its own. After the third the view's
    // refresh comes due; the capture after it is the run's next.
    std::optional<int> before;
    std::optional<int> after;
    cv::Mat shown;
    windows->setPictureSource(game, [&](int capture) {
        if (capture == 2) {
            post([&] {
                before = windows->captureCount();
                w().liveImageFunction();
                after = windows->captureCount();
            });
        } else if (after && capture == *after) {
            post([&] {
                shown = shownPicture(*w().form().liveImage);
                w().form().resetButton->click();
            });
        }
        return noisePicture(capture);
    });
    run();
    ASSERT_TRUE(before && after);
    EXPECT_EQ(*after, c.waitsForTheRun ? *before : *before + 1) << "captures by the view itself";
    // Either way the picture of the capture after the refresh came due:
    // the run's, or the view's own.
    const cv::Mat expected = expectedLivePicture(noisePicture(*before), cv::Rect(0, 0, 64, 48));
    EXPECT_TRUE(samePixels(shown, expected));

    // The view's own capture of the same picture, outside a run, shows the
    // same pixels.
    windows->setPicture(game, noisePicture(*before));
    w().liveImageFunction();
    EXPECT_TRUE(samePixels(shownPicture(*w().form().liveImage), shown));
}

INSTANTIATE_TEST_SUITE_P(FpsLimits, RunLiveView,
                         testing::Values(LiveViewCase{"Sixty", 60, true}, LiveViewCase{"Thousand", 1000, true},
                                         LiveViewCase{"Thirty", 30, false}),
                         [](const testing::TestParamInfo<LiveViewCase>& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv) { return runWindowTests(argc, argv); }
