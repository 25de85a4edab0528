// Which capture the live view shows, and when it does no work at all.
//
// Outside a run the view captures the region itself at each refresh, and
// leaves a still picture alone where the window system can tell that it
// stayed the same. During a run that captures the same region at least as
// often as the view refreshes (FPS Limit 60 and more), a refresh waits for
// the run's next capture instead of capturing the region a second time; if
// the run has not captured by the following refresh (it is pausing, or
// loading an image), the view captures for itself again. While the window is
// not seen (minimised, on another workspace) the view does nothing, and it
// refreshes at once when the window shows again.
#pragma once

#include <cstdint>
#include <optional>

#include "platform.h"

class LiveViewFeed {
public:
    // What the view's picture is of: the window's picture version (nothing
    // where the window system cannot tell), the window and the region.
    struct Source {
        std::optional<std::uint64_t> version;
        platform::WindowHandle window = 0;
        platform::Rect rect;
        friend bool operator==(const Source&, const Source&) = default;
    };

    enum class Refresh {
        Nothing,     // the picture shown is still the window's
        Missed,      // the window is not seen; caught up when it shows again
        FromTheRun,  // the run's next capture serves it
        Capture,     // the view captures now
    };

    // A refresh of the view is due. `seen`: the window is on the screen;
    // `runCaptures`: a run is going that captures the region at least as
    // often as the view refreshes.
    Refresh refreshDue(const Source& source, bool seen, bool runCaptures);

    // The run has just captured the region: the source of the refresh that
    // waits for this capture, if any. The view shows the capture and it
    // counts as shown.
    std::optional<Source> takeRunCapture();

    // The view showed (or tried to show) a capture of `source`.
    void shown(const Source& source) { shown_ = source; }

    // The window shows again: whether a refresh was missed meanwhile.
    bool seenAgain();

private:
    std::optional<Source> shown_;
    std::optional<Source> waiting_;  // for the run's next capture
    bool missed_ = false;
};
