// capture_region and the fake window system that the run's tests capture from.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "capture_windows.h"
#include "fake_platform.h"

namespace {

class CaptureRegionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The first rectangle is left, top, right, bottom: 420 - 100 = 320 wide and 290 - 50 = 240
        // high, the size of the picture set below.
        window_ = windows_.addWindow("game", {100, 50, 420, 290}, {8, 31}, {304, 201});
        picture_ = cv::Mat(240, 320, CV_8UC3);
        // Random pixels make a capture taken at a wrong offset show up; the upper bound 256 is
        // exclusive.
        cv::randu(picture_, 0, 256);
        windows_.setPicture(window_, picture_);
    }

    FakeWindowSystem windows_;
    platform::WindowHandle window_ = 0;
    cv::Mat picture_;
};

TEST_F(CaptureRegionTest, PixelAtRowAndColumnIsTheWindowsPixelAtTheRectanglesOffset)
{
    // Right and bottom are exclusive: 230 - 30 = 200 columns and 120 - 20 = 100 rows.
    const cv::Mat capture = capture_region(windows_, window_, {30, 20, 230, 120});
    ASSERT_EQ(capture.type(), CV_8UC4);
    ASSERT_EQ(capture.size(), cv::Size(200, 100));
    // The first and last pixel of the capture and one in between; row 42, column 17 must be the
    // picture's row 62, column 47.
    for (const auto& [row, column] : {std::pair{0, 0}, {99, 199}, {42, 17}}) {
        const cv::Vec4b got = capture.at<cv::Vec4b>(row, column);
        const cv::Vec3b want = picture_.at<cv::Vec3b>(20 + row, 30 + column);
        // The capture has four channels and the picture three, so the fourth is left out.
        EXPECT_EQ(cv::Vec3b(got[0], got[1], got[2]), want) << row << "," << column;
    }
}

TEST_F(CaptureRegionTest, SharesTheBackendsBufferUntilTheNextCapture)
{
    const cv::Mat first = capture_region(windows_, window_, {0, 0, 1, 1});
    EXPECT_EQ(first.size(), cv::Size(1, 1));
    // Equal data addresses show that the Mat is a view, so a caller that needs the pixels after
    // another capture must clone them.
    EXPECT_EQ(first.data, windows_.capture(window_, {0, 0, 1, 1}).pixels) << "no copy";
}

TEST_F(CaptureRegionTest, BlackOutsideTheWindowAndForAClosedWindow)
{
    // The window ends at 320, 240, so just the top left 10 by 10 pixels of this 20 by 20 capture
    // lie inside it.
    cv::Mat capture = capture_region(windows_, window_, {310, 230, 330, 250});
    const cv::Mat inside = capture(cv::Rect(0, 0, 10, 10)).clone();
    // countNonZero takes a single channel, so reshape(1) lays the channels side by side. In the
    // black parts below the fourth channel must therefore be 0 too.
    EXPECT_NE(cv::countNonZero(inside.reshape(1)), 0);
    const cv::Mat right = capture(cv::Rect(10, 0, 10, 20)).clone();
    const cv::Mat below = capture(cv::Rect(0, 10, 20, 10)).clone();
    EXPECT_EQ(cv::countNonZero(right.reshape(1)), 0);
    EXPECT_EQ(cv::countNonZero(below.reshape(1)), 0);

    windows_.closeWindow(window_);
    // A closed window still gives a capture of the requested size, not an empty Mat.
    capture = capture_region(windows_, window_, {0, 0, 64, 48});
    EXPECT_EQ(capture.size(), cv::Size(64, 48));
    EXPECT_EQ(cv::countNonZero(capture.reshape(1)), 0);
    EXPECT_EQ(windows_.windowTitle(window_), "");
    EXPECT_TRUE(windows_.topLevelWindows().empty());
}

TEST_F(CaptureRegionTest, PictureSourceCountsTheWindowsCaptures)
{
    // The index is written into the first channel, so the capture itself tells which call produced
    // it, starting at 0.
    windows_.setPictureSource(window_, [](int index) { return cv::Mat(10, 10, CV_8UC3, cv::Scalar(index, 0, 0)); });
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(capture_region(windows_, window_, {0, 0, 1, 1}).at<cv::Vec4b>(0, 0)[0], i);
}

TEST_F(CaptureRegionTest, TopmostWindowAtAPoint)
{
    // Added later, the overlay lies on top: 250, 150 is inside both windows and 110, 60 is inside
    // the first one alone. Where there is no window the handle is 0, and the list runs from the
    // top down.
    const auto top = windows_.addWindow("overlay", {200, 100, 300, 200}, {0, 0}, {100, 100});
    EXPECT_EQ(windows_.topLevelWindowAt({250, 150}), top);
    EXPECT_EQ(windows_.topLevelWindowAt({110, 60}), window_);
    EXPECT_EQ(windows_.topLevelWindowAt({5, 5}), 0u);
    EXPECT_EQ(windows_.topLevelWindows(), (std::vector<platform::WindowHandle>{top, window_}));
}

}  // namespace
