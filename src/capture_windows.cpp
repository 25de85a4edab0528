/*
 * Captures nothing: the matrix is empty whatever window or rectangle is given.
 */
#include "capture_windows.h"

cv::Mat capture_region(platform::WindowSystem&, platform::WindowHandle, const platform::Rect&) { return {}; }
