// The actions that capture the chosen window with the split image folder in
// view: Take Screenshot, Max FPS and a run's start make the same checks first,
// here, with the same refusals. Max FPS measures the run's own work on a frame.
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "frame_pipeline.h"
#include "platform.h"
#include "run_plan.h"

// The checks before a capture action, in their order: a split image folder
// chosen (`folder` as the folder field names it; none when no folder has been
// chosen), the folder there, what the action needs of the folder's entries
// (`entries`, when given), the chosen window open. The first refusal.
std::optional<StartRefusal> check_capture_ready(const std::optional<QString>& folder,
                                                const std::function<bool()>& windowOpen,
                                                const std::function<std::optional<StartRefusal>()>& entries = {});

// What Max FPS needs of the folder: every entry reads as an image (an image
// type refusal for the first that does not). `first` is the first entry's
// name, none for an empty folder.
std::optional<StartRefusal> check_entries_are_images(const QString& directory, std::optional<QString>& first);

// Max FPS: frames a second at the run's own work on a frame of an unmasked
// split image (the capture, its scaling and conversion into the comparison
// form, one comparison with the image at `imagePath` by `method`), timed over
// ten frames. None when the image or a capture gives nothing, or when the
// clock is too coarse to see the work.
std::optional<qint64> measure_max_fps(FramePipeline& pipeline, platform::WindowSystem* windows,
                                      platform::WindowHandle window, const platform::Rect& rect,
                                      const QString& imagePath, int method);
