#include "win32/win32_capture.h"

#include <algorithm>
#include <cstring>

namespace platform::win32 {

bool copyFromDc(HDC source, int x, int y, int width, int height, Bitmap& bitmap, std::uint8_t* out)
{
    const MemoryDc memory(source);
    if (memory.get() == nullptr)
        return false;
    bitmap.reset(CreateCompatibleBitmap(source, width, height));
    if (bitmap.get() == nullptr)
        return false;
    {
        Selection selection(memory.get(), bitmap.get());
        if (!selection.selected() || !BitBlt(memory.get(), 0, 0, width, height, source, x, y, SRCCOPY))
            return false;
    }  // GetDIBits wants the bitmap selected nowhere
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return GetDIBits(memory.get(), bitmap.get(), 0, static_cast<UINT>(height), out, &info, DIB_RGB_COLORS) == height;
}

BgraImage captureWindow(HWND window, const Rect& rect, std::vector<std::uint8_t>& buffer)
{
    // 64 bits: rectangles near the limits of 32-bit coordinates are legal.
    const std::int64_t width = std::int64_t(rect.right) - rect.left;
    const std::int64_t height = std::int64_t(rect.bottom) - rect.top;
    if (width < 1 || height < 1 || width > INT32_MAX / 4 / height)
        return {};
    const std::size_t stride = std::size_t(width) * 4;
    buffer.assign(stride * std::size_t(height), 0);
    const BgraImage image{std::int32_t(width), std::int32_t(height), buffer.data()};

    // GetWindowDC(nullptr) would be the whole screen.
    RECT outer{};
    if (window == nullptr || !GetWindowRect(window, &outer))
        return image;
    // The part of the rectangle inside the window; nothing to ask GDI for
    // when there is none.
    const std::int64_t outerWidth = std::int64_t(outer.right) - outer.left;
    const std::int64_t outerHeight = std::int64_t(outer.bottom) - outer.top;
    const std::int64_t left = std::max<std::int64_t>(rect.left, 0);
    const std::int64_t top = std::max<std::int64_t>(rect.top, 0);
    const std::int64_t right = std::min<std::int64_t>(rect.right, outerWidth);
    const std::int64_t bottom = std::min<std::int64_t>(rect.bottom, outerHeight);
    if (right <= left || bottom <= top)
        return image;

    // Declared in the reverse order of their release: the memory device
    // context goes first (inside copyFromDc), then the window's device
    // context, then the bitmap.
    bool copied = false;
    {
        Bitmap bitmap;
        const WindowDc windowDc(window);
        if (windowDc.get() != nullptr)
            copied = copyFromDc(windowDc.get(), rect.left, rect.top, int(width), int(height), bitmap, buffer.data());
    }
    if (!copied) {
        std::fill(buffer.begin(), buffer.end(), std::uint8_t(0));
        return image;
    }

    // Black outside the window: rows above and below, then the columns
    // beside it.
    const std::size_t firstRow = std::size_t(top - rect.top);
    const std::size_t endRow = std::size_t(bottom - rect.top);
    const std::size_t firstColumn = std::size_t(left - rect.left);
    const std::size_t endColumn = std::size_t(right - rect.left);
    std::memset(buffer.data(), 0, firstRow * stride);
    std::memset(buffer.data() + endRow * stride, 0, (std::size_t(height) - endRow) * stride);
    for (std::size_t row = firstRow; row < endRow; ++row) {
        std::uint8_t* line = buffer.data() + row * stride;
        std::memset(line, 0, firstColumn * 4);
        std::memset(line + endColumn * 4, 0, (std::size_t(width) - endColumn) * 4);
    }
    return image;
}

}  // namespace platform::win32
