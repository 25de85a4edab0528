#include "live_view_feed.h"

#include <utility>

LiveViewFeed::Refresh LiveViewFeed::refreshDue(const Source& source, bool seen, bool runCaptures)
{
    if (!seen) {
        missed_ = true;
        waiting_.reset();
        return Refresh::Missed;
    }
    if (source.version && shown_ == source)
        return Refresh::Nothing;
    if (!runCaptures) {
        waiting_.reset();
        return Refresh::Capture;
    }
    // A refresh still waiting from the one before: the run has not captured
    // for a whole refresh period. The view captures for itself and keeps
    // waiting, so that the run's next capture serves it again.
    const bool runIsLate = waiting_.has_value();
    waiting_ = source;
    return runIsLate ? Refresh::Capture : Refresh::FromTheRun;
}

std::optional<LiveViewFeed::Source> LiveViewFeed::takeRunCapture()
{
    std::optional<Source> source = std::exchange(waiting_, std::nullopt);
    if (source)
        shown_ = source;
    return source;
}

bool LiveViewFeed::seenAgain() { return std::exchange(missed_, false); }
