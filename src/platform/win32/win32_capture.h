// Capture of a rectangle of a window with GDI, every object acquired and
// released within the call:
//   GetWindowDC, CreateCompatibleDC, CreateCompatibleBitmap, SelectObject,
//   BitBlt, GetDIBits, DeleteDC, ReleaseDC, DeleteObject.
// GetDIBits rather than GetBitmapBits reads the pixels: it converts a bitmap
// of any format (a display of 16 or 24 bits per pixel makes such bitmaps) to
// 4 bytes per pixel, blue, green, red, unused, rows top to bottom.
#pragma once

#include <cstdint>
#include <vector>

#include "platform.h"
#include "win32/win32_support.h"

namespace platform::win32 {

// Steps 2 to 6 on any device context: copies `width` x `height` pixels at
// (x, y) of `source` into `bitmap` (a new compatible bitmap, left for the
// caller to delete) and from there into `out` (width * height * 4 bytes).
// The memory device context is deleted before returning. false when a step
// fails; `out` may then hold anything.
bool copyFromDc(HDC source, int x, int y, int width, int height, Bitmap& bitmap, std::uint8_t* out);

// `rect` of `window`, relative to its outer top-left corner, into `buffer`.
// Pixels outside the window, and every pixel when the window is gone or a
// step fails, are black.
BgraImage captureWindow(HWND window, const Rect& rect, std::vector<std::uint8_t>& buffer);

}  // namespace platform::win32
