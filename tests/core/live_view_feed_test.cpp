// When the live view refreshes, and from which capture: its own, the run's
// next one, or none while the window is not seen.
#include <gtest/gtest.h>

#include <optional>
#include <variant>
#include <vector>

#include "live_view_feed.h"

namespace {

using Source = LiveViewFeed::Source;
using Refresh = LiveViewFeed::Refresh;

const Source kStill{7, 1, {0, 0, 640, 480}};
const Source kDrawn{8, 1, {0, 0, 640, 480}};
const Source kUnknown{std::nullopt, 1, {0, 0, 640, 480}};
const Source kMoved{8, 1, {10, 0, 650, 480}};

// A refresh comes due: what the view does. A view that captures shows the
// capture (it counts as shown).
struct Due {
    Source source;
    bool seen;
    bool runCaptures;
    Refresh expected;
};
// The run captures: the source of the refresh it serves, if any.
struct RunCapture {
    std::optional<Source> serves;
};
// The window shows again: whether a refresh was missed.
struct SeenAgain {
    bool missed;
};
using Step = std::variant<Due, RunCapture, SeenAgain>;

void play(const std::vector<Step>& steps)
{
    LiveViewFeed feed;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        if (const Due* due = std::get_if<Due>(&steps[i])) {
            const Refresh refresh = feed.refreshDue(due->source, due->seen, due->runCaptures);
            EXPECT_EQ(refresh, due->expected);
            if (refresh == Refresh::Capture)
                feed.shown(due->source);
        } else if (const RunCapture* capture = std::get_if<RunCapture>(&steps[i])) {
            EXPECT_EQ(feed.takeRunCapture(), capture->serves);
        } else {
            EXPECT_EQ(feed.seenAgain(), std::get<SeenAgain>(steps[i]).missed);
        }
    }
}

TEST(LiveViewFeed, OutsideARunTheViewCapturesAllButAStillPicture)
{
    play({
        Due{kStill, true, false, Refresh::Capture},
        Due{kStill, true, false, Refresh::Nothing},
        Due{kDrawn, true, false, Refresh::Capture},
        Due{kMoved, true, false, Refresh::Capture},
        Due{kMoved, true, false, Refresh::Nothing},
        // A window system that cannot tell: every refresh captures.
        Due{kUnknown, true, false, Refresh::Capture},
        Due{kUnknown, true, false, Refresh::Capture},
        RunCapture{std::nullopt},
    });
}

TEST(LiveViewFeed, DuringARunTheRunsNextCaptureServesEachRefresh)
{
    play({
        Due{kDrawn, true, true, Refresh::FromTheRun},
        RunCapture{kDrawn},
        RunCapture{std::nullopt},  // one capture per refresh
        Due{kUnknown, true, true, Refresh::FromTheRun},
        RunCapture{kUnknown},
        Due{kStill, true, true, Refresh::FromTheRun},
        RunCapture{kStill},
        // Shown from the run, the still picture is not taken again.
        Due{kStill, true, true, Refresh::Nothing},
        RunCapture{std::nullopt},
    });
}

TEST(LiveViewFeed, ARunThatStopsCapturingLeavesTheViewToCaptureItself)
{
    play({
        Due{kDrawn, true, true, Refresh::FromTheRun},
        // No capture by the following refresh (a pause, an image loading):
        // the view captures, and keeps waiting for the run.
        Due{kUnknown, true, true, Refresh::Capture},
        Due{kUnknown, true, true, Refresh::Capture},
        RunCapture{kUnknown},
        Due{kUnknown, true, true, Refresh::FromTheRun},
        // The run is no longer one that captures for the view.
        Due{kUnknown, true, false, Refresh::Capture},
        RunCapture{std::nullopt},
    });
}

TEST(LiveViewFeed, AWindowNotSeenDoesNothingAndCatchesUpWhenSeenAgain)
{
    play({
        SeenAgain{false},
        Due{kStill, true, false, Refresh::Capture},
        Due{kDrawn, false, false, Refresh::Missed},
        Due{kDrawn, false, true, Refresh::Missed},
        RunCapture{std::nullopt},  // a hidden view waits for nothing
        SeenAgain{true},
        SeenAgain{false},
        Due{kDrawn, true, false, Refresh::Capture},
        // A refresh waiting for the run is dropped as the window goes.
        Due{kUnknown, true, true, Refresh::FromTheRun},
        Due{kUnknown, false, true, Refresh::Missed},
        RunCapture{std::nullopt},
        SeenAgain{true},
    });
}

}  // namespace
