// The platform layer: what Vantrel needs from the windowing system and the
// keyboard, in its own terms. Backends live in one folder each (x11/, later
// win32/) and are chosen by the build; nothing above this layer sees X11 or
// Windows types. This header and its backends use the standard library only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A top-level window. 0 means "no window".
using WindowHandle = std::uint64_t;

// Signed 32-bit rectangle, same layout as a Windows RECT.
struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// A captured rectangle: 4 bytes per pixel (blue, green, red, unused), rows top
// to bottom without gaps (stride == width * 4). The pixels belong to the
// backend and stay valid until its next capture call.
struct BgraImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint8_t* pixels = nullptr;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // The top-level window under a screen point, topmost in stacking order;
    // a point over a child widget of another program gives that program's
    // top-level window. 0 when there is none.
    virtual WindowHandle topLevelWindowAt(Point screenPoint) = 0;

    // The window's title as UTF-8; empty for 0, for a window that no longer
    // exists and for a window without a title.
    virtual std::string windowTitle(WindowHandle window) = 0;

    // The outer rectangle in screen coordinates: the whole frame, title bar
    // and borders included. Empty rectangle when the window does not exist.
    virtual Rect windowRect(WindowHandle window) = 0;

    // Size of the client area.
    virtual Size clientSize(WindowHandle window) = 0;

    // Offset of the client area's top-left corner inside the outer rectangle.
    virtual Point clientOffset(WindowHandle window) = 0;

    // A top-level window whose title equals `title` exactly; 0 when none has it.
    virtual WindowHandle findWindow(const std::string& title) = 0;

    // The top-level windows a capture can be chosen in, topmost first (for
    // listing them to the user).
    virtual std::vector<WindowHandle> topLevelWindows() = 0;

    // Bounding rectangle of all monitors, in physical pixels.
    virtual Rect virtualScreen() = 0;

    // Declares the process DPI-aware where the system scales coordinates
    // behind its back; a no-op where it does not.
    virtual void setProcessDpiAware() = 0;

    // Copies `rect` (relative to the outer rectangle's top-left corner) of the
    // window. Width and height are at least 1. Pixels outside the window, and
    // every pixel when the window is gone or the system reports an error, are
    // black. The result stays valid until the next call.
    virtual BgraImage capture(WindowHandle window, Rect rect) = 0;

    // A number that stays the same while the window's pixels stay the same
    // and changes when they may have changed (drawn into, resized, mapped,
    // closed); the caller compares it with the number it read before its
    // last capture. Nothing where the backend cannot tell: then capture.
    // The live view leaves a still picture alone with it.
    virtual std::optional<std::uint64_t> pictureVersion(WindowHandle /*window*/) { return std::nullopt; }
};

// The global keyboard facility. Callbacks run on the facility's own thread.
class Keyboard {
public:
    using Callback = std::function<void()>;
    using Registration = std::uint64_t;

    virtual ~Keyboard() = default;

    // Observes (never grabs) every press of the named key anywhere in the
    // system. nullopt when the name cannot be parsed (the empty text too).
    virtual std::optional<Registration> registerHotkey(const std::string& keyName, Callback callback) = 0;

    // false when the facility holds no such registration.
    virtual bool removeHotkey(Registration registration) = 0;

    // Blocks until the next key or combination is pressed anywhere and returns
    // its name ("ctrl+shift+f1" for a combination). nullopt once
    // cancelReads() has been called or the facility fails.
    virtual std::optional<std::string> readNextHotkey() = 0;

    // Ends every waiting and future readNextHotkey() call.
    virtual void cancelReads() = 0;

    // Presses and releases the named key system-wide. false for an unknown name.
    virtual bool sendKey(const std::string& keyName) = 0;
};

// The backend chosen by the build. Both may return nullptr when the system
// cannot be reached (no display).
std::unique_ptr<WindowSystem> createWindowSystem();
std::unique_ptr<Keyboard> createKeyboard();

// Sets the identity by which the system's taskbar groups the process's
// windows; call before the first window exists. A no-op where the toolkit
// already passes it on (X11: Qt's desktop file name and WM_CLASS).
void setTaskbarIdentity(const std::string& identity);

}  // namespace platform
