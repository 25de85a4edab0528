// The window system on Windows: user32 for windows and the screen, GDI for
// the capture (win32_capture).
#include "win32/win32_support.h"  // first: windows.h without min and max macros

#include <shobjidl.h>

#include <algorithm>
#include <vector>

#include "native_window_system.h"
#include "platform.h"
#include "win32/win32_capture.h"

namespace platform {

using namespace win32;

namespace {

// Where the client area of a standard window starts inside the rectangle
// GetWindowRect reports (its invisible resize border included) on Windows 10
// and 11 at 100 % scaling. "Select Window" places the region there for every
// window, without measuring it.
constexpr Point standard_client_offset{8, 31};

// GetAncestor's GA_ROOT; a child that leads to no root within this many
// steps is a tree that changes under us.
constexpr int max_root_steps = 64;

}  // namespace

struct NativeWindowSystem::State {
    std::vector<std::uint8_t> pixels;  // the last capture
};

NativeWindowSystem::NativeWindowSystem(std::unique_ptr<State> state) : state_(std::move(state)) {}

NativeWindowSystem::~NativeWindowSystem() = default;

void NativeWindowSystem::setProcessDpiAware() { SetProcessDPIAware(); }

WindowHandle NativeWindowSystem::topLevelWindowAt(Point screenPoint)
{
    HWND window = WindowFromPoint(POINT{screenPoint.x, screenPoint.y});
    // A child control gives way to its root window; a top-level window, owned
    // or not, stays as found (GetParent gives an owned window's owner, which
    // is not its parent).
    for (int step = 0; window != nullptr && step < max_root_steps && IsChild(GetParent(window), window); ++step)
        window = GetAncestor(window, GA_ROOT);
    return toHandle(window);
}

std::string NativeWindowSystem::windowTitle(WindowHandle handle)
{
    const HWND window = toHwnd(handle);
    if (window == nullptr)
        return {};
    // The length may be larger than the text (never smaller); a title that
    // grows meanwhile is cut.
    const int length = GetWindowTextLengthW(window);
    if (length <= 0)
        return {};
    std::wstring title(std::size_t(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, title.data(), length + 1);
    title.resize(std::size_t(std::max(copied, 0)));
    return toUtf8(title);
}

Rect NativeWindowSystem::windowRect(WindowHandle handle)
{
    RECT rect{};
    const HWND window = toHwnd(handle);
    if (window == nullptr || !GetWindowRect(window, &rect))
        return {};
    return Rect{rect.left, rect.top, rect.right, rect.bottom};
}

Size NativeWindowSystem::clientSize(WindowHandle handle)
{
    RECT rect{};
    const HWND window = toHwnd(handle);
    if (window == nullptr || !GetClientRect(window, &rect))
        return {};
    return Size{rect.right, rect.bottom};
}

Point NativeWindowSystem::clientOffset(WindowHandle handle)
{
    const HWND window = toHwnd(handle);
    return window != nullptr && IsWindow(window) ? standard_client_offset : Point{};
}

WindowHandle NativeWindowSystem::findWindow(const std::string& title)
{
    // An untitled window counts as no window anywhere in the program.
    if (title.empty())
        return 0;
    // FindWindowW compares titles without regard to case; a window whose
    // title differs in case is passed over for one that has it exactly.
    const HWND found = FindWindowW(nullptr, toWide(title).c_str());
    if (found != nullptr && windowTitle(toHandle(found)) == title)
        return toHandle(found);
    if (found == nullptr)
        return 0;
    struct Search {
        NativeWindowSystem* system;
        const std::string* title;
        HWND match = nullptr;
    } search{this, &title};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto* search = reinterpret_cast<Search*>(parameter);
            if (search->system->windowTitle(toHandle(window)) != *search->title)
                return TRUE;
            search->match = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return toHandle(search.match);
}

std::vector<WindowHandle> NativeWindowSystem::topLevelWindows()
{
    // EnumWindows goes from the top of the stacking order down.
    std::vector<WindowHandle> windows;
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            if (IsWindowVisible(window))
                reinterpret_cast<std::vector<WindowHandle>*>(parameter)->push_back(toHandle(window));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

Rect NativeWindowSystem::virtualScreen()
{
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    return Rect{left, top, left + GetSystemMetrics(SM_CXVIRTUALSCREEN), top + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

BgraImage NativeWindowSystem::capture(WindowHandle window, Rect rect)
{
    return captureWindow(toHwnd(window), rect, state_->pixels);
}

std::optional<std::uint64_t> NativeWindowSystem::pictureVersion(WindowHandle) { return std::nullopt; }

std::unique_ptr<WindowSystem> createWindowSystem()
{
    // No desktop: a process without a window station (a service), or Wine
    // without an X server.
    if (GetDesktopWindow() == nullptr)
        return nullptr;
    return std::make_unique<NativeWindowSystem>(std::make_unique<NativeWindowSystem::State>());
}

void setTaskbarIdentity(const std::string& identity)
{
    SetCurrentProcessExplicitAppUserModelID(win32::toWide(identity).c_str());
}

}  // namespace platform
