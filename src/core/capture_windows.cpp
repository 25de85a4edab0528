#include "capture_windows.h"

#include <algorithm>

cv::Mat capture_region(platform::WindowSystem& windows, platform::WindowHandle hwnd, const platform::Rect& rect)
{
    const platform::BgraImage image = windows.capture(hwnd, rect);
    if (image.pixels == nullptr || image.width <= 0 || image.height <= 0) {
        // A backend that broke its promise still gives the caller a picture
        // of the size asked for.
        return cv::Mat::zeros(std::max(rect.height(), 1), std::max(rect.width(), 1), CV_8UC4);
    }
    // Rows without gaps: the backend's buffer is the matrix, no copy.
    return cv::Mat(image.height, image.width, CV_8UC4, image.pixels);
}

bool window_title_reads_empty(platform::WindowSystem* windowSystem, platform::WindowHandle window)
{
    return windowSystem == nullptr || window == 0 || windowSystem->windowTitle(window).empty();
}
