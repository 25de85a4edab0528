// Small C++ wrappers around the Win32 API: text conversion, window handles,
// and owners for GDI objects, each released when its owner goes out of scope.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "platform.h"

namespace platform::win32 {

std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

inline HWND toHwnd(WindowHandle handle) { return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(handle)); }
inline WindowHandle toHandle(HWND window) { return static_cast<WindowHandle>(reinterpret_cast<ULONG_PTR>(window)); }

// The device context of a whole window, title bar and borders included (GetWindowDC).
class WindowDc {
public:
    explicit WindowDc(HWND window) : window_(window), dc_(GetWindowDC(window)) {}
    ~WindowDc()
    {
        if (dc_ != nullptr)
            ReleaseDC(window_, dc_);
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;

    HDC get() const { return dc_; }

private:
    HWND window_;
    HDC dc_;
};

// A memory device context (CreateCompatibleDC).
class MemoryDc {
public:
    explicit MemoryDc(HDC compatibleWith) : dc_(CreateCompatibleDC(compatibleWith)) {}
    ~MemoryDc()
    {
        if (dc_ != nullptr)
            DeleteDC(dc_);
    }
    MemoryDc(const MemoryDc&) = delete;
    MemoryDc& operator=(const MemoryDc&) = delete;

    HDC get() const { return dc_; }

private:
    HDC dc_;
};

// A bitmap, deleted with its owner. Must not be selected into a device
// context any more when the owner goes.
class Bitmap {
public:
    Bitmap() = default;
    ~Bitmap() { reset(); }
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    HBITMAP get() const { return bitmap_; }
    void reset(HBITMAP bitmap = nullptr)
    {
        if (bitmap_ != nullptr)
            DeleteObject(bitmap_);
        bitmap_ = bitmap;
    }

private:
    HBITMAP bitmap_ = nullptr;
};

// An object selected into a device context; the one it replaced goes back in
// on restore() or with the owner.
class Selection {
public:
    Selection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~Selection() { restore(); }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

    bool selected() const { return previous_ != nullptr && previous_ != HGDI_ERROR; }
    void restore()
    {
        if (selected())
            SelectObject(dc_, previous_);
        previous_ = nullptr;
    }

private:
    HDC dc_;
    HGDIOBJ previous_;
};

}  // namespace platform::win32
