// Real Win32 windows for the platform tests: windows that paint a known
// pattern, owned by a thread of their own with its own message loop (as
// another program's windows would be), and plain BGRA pictures to compare.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "contract_support.h"
#include "platform.h"

namespace win32test {

using namespace std::chrono_literals;

// How long any wait of the tests lasts at most.
constexpr auto patience = 20s;

// Polls `condition` every 10 ms until it holds or `timeout` passes.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = patience);

// A picture: 4 bytes per pixel, blue, green, red, unused; rows without gaps.
// The contract's, so that the pictures of both compare alike.
using Image = contract::Picture;
using contract::sameBgr;

// The pattern over a width x height client area: blocks of 4 x 4 pixels in
// one of eight pure colours, in an order that does not repeat along a row or
// a column, so that an offset of even one pixel shows.
Image patternImage(int width, int height);

// The screen's pixels (screen coordinates); black off the screen.
Image grabScreen(int x, int y, int width, int height);

// A thread with a message loop that owns windows.
class WindowThread {
public:
    WindowThread();
    ~WindowThread();
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;

    // Runs `task` on the thread and waits for it (a sent message, so it runs
    // even while the thread is in a modal loop).
    void run(const std::function<void()>& task);

private:
    void loop();

    std::thread thread_;
    HWND tasks_ = nullptr;  // message-only window that runs the tasks
};

struct WindowOptions {
    int x = 100;  // outer top-left corner on the screen
    int y = 100;
    int clientWidth = 320;
    int clientHeight = 240;
    std::string title;                            // UTF-8
    std::optional<COLORREF> solidColour;          // instead of the pattern
};

WindowOptions windowAt(int x, int y, int clientWidth, int clientHeight, const std::string& title = {});

// A top-level window with a frame and title bar, on a WindowThread. It paints
// the pattern (or its solid colour) and records the keys it receives.
class TestWindow {
public:
    TestWindow(WindowThread& thread, const WindowOptions& options);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND hwnd() const { return window_; }
    platform::WindowHandle handle() const;

    // Waits until the screen shows the window's client area as painted.
    bool waitUntilShown();

    // The client area's top-left corner in screen coordinates.
    POINT clientOrigin() const;

    // A child window filled with one colour at client (x, y) of `parent`
    // (this window by default).
    HWND addChild(int x, int y, int width, int height, HWND parent = nullptr);

    // A window owned by this one (a tool window or dialog), not a child, at
    // screen (x, y).
    HWND addOwnedWindow(int x, int y, int width, int height);

    void destroy();

    // Brings the window to the front with the keyboard focus; false when it
    // did not get there in time.
    bool activate();

    // Virtual keys of the WM_KEYDOWN and WM_SYSKEYDOWN messages received so far.
    std::vector<unsigned> keysDown() const;
    bool waitForKeyDown(unsigned virtualKey) const;

    struct State;  // what the window procedure keeps

private:
    WindowThread& thread_;
    HWND window_ = nullptr;
    std::unique_ptr<State> state_;
};

}  // namespace win32test

namespace win32test {

// Every key name with the virtual key and extended flag by which Windows
// programs press that key. Written out here rather than taken from the
// facility, so that its table is checked against the Windows constants.
struct NamedVirtualKey {
    std::string name;
    unsigned virtualKey;
    bool extended;
};
const std::vector<NamedVirtualKey>& windowsKeyNames();

// One key event as another program injects it with SendInput. The scan code
// is the virtual key's own unless given.
struct KeyEvent {
    KeyEvent(unsigned key, bool isRelease = false, bool isExtended = false, std::optional<unsigned> scan = {})
        : virtualKey(key), release(isRelease), extended(isExtended), scanCode(scan)
    {
    }
    unsigned virtualKey;
    bool release;
    bool extended;
    std::optional<unsigned> scanCode;
};
bool inject(const std::vector<KeyEvent>& events, ULONG_PTR extraInfo = 0);
// Press and release.
bool tap(unsigned virtualKey, bool extended = false);

}  // namespace win32test
