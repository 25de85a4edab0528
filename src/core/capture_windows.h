// Copying a rectangle of a window's pixels: the one place where the window
// system's BGRA buffer becomes an OpenCV matrix, for the run, the region
// tools, the screenshots and vantrel-tool alike.
#pragma once

#include <opencv2/core.hpp>

#include "platform.h"

// BGRA matrix of `rect` (relative to the window's outer top-left corner).
// The matrix shares the backend's buffer: it is valid until the next capture;
// clone() it to keep it.
cv::Mat capture_region(platform::WindowSystem& windows, platform::WindowHandle hwnd, const platform::Rect& rect);

// True when there is no usable chosen window to capture: no window system, no
// window chosen, or its title reads empty (also the case for a window that
// closed).
bool window_title_reads_empty(platform::WindowSystem* windowSystem, platform::WindowHandle window);
