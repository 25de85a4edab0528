#include "x11/x11_window_system.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <array>
#include <climits>

#include "native_window_system.h"
#include "x11/x11_support.h"
#include "x11/x11_windows.h"

namespace platform {

using namespace x11;

struct NativeWindowSystem::State {
    State(DisplayPtr display, const CaptureOptions& options);

    // Window ids are 29-bit; anything else names no window (and would be cut
    // to 32 bits on the wire, naming another).
    static Window asWindow(WindowHandle handle)
    {
        return handle > 0x1FFFFFFF ? None : static_cast<Window>(handle);
    }
    std::optional<Rect> outerRect(Window window);
    std::string readTitle(Window window);

    DisplayPtr connection;  // declared first: closed last
    Window root;
    Atom wm_state = None;
    Atom net_wm_name = None;
    Atom utf8_string = None;
    Atom net_client_list = None;
    Atom net_client_list_stacking = None;
    WindowCapturer capturer;
};

NativeWindowSystem::State::State(DisplayPtr display, const CaptureOptions& options)
    : connection(std::move(display))
    , root(DefaultRootWindow(connection.get()))
    , capturer(connection.get(), options)
{
    std::array<char*, 5> names{const_cast<char*>("WM_STATE"), const_cast<char*>("_NET_WM_NAME"),
                               const_cast<char*>("UTF8_STRING"), const_cast<char*>("_NET_CLIENT_LIST"),
                               const_cast<char*>("_NET_CLIENT_LIST_STACKING")};
    std::array<Atom, 5> atoms{};
    XInternAtoms(connection.get(), names.data(), static_cast<int>(names.size()), False, atoms.data());
    wm_state = atoms[0];
    net_wm_name = atoms[1];
    utf8_string = atoms[2];
    net_client_list = atoms[3];
    net_client_list_stacking = atoms[4];
}

NativeWindowSystem::NativeWindowSystem(std::unique_ptr<State> state) : state_(std::move(state)) {}

NativeWindowSystem::~NativeWindowSystem() = default;

void NativeWindowSystem::setProcessDpiAware() {}  // X reports physical pixels already

WindowHandle NativeWindowSystem::topLevelWindowAt(Point screenPoint)
{
    Display* display = state_->connection.get();
    ErrorTrap trap(display);
    const std::vector<Window> children = childrenOf(display, state_->root);
    // Topmost last: the first hit from the end is what the user sees.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, *it, &attributes))
            continue;  // closed meanwhile
        if (attributes.map_state != IsViewable || attributes.c_class == InputOnly)
            continue;
        const int size = 2 * attributes.border_width;
        if (screenPoint.x < attributes.x || screenPoint.y < attributes.y ||
            screenPoint.x >= attributes.x + attributes.width + size ||
            screenPoint.y >= attributes.y + attributes.height + size)
            continue;
        // A frame gives way to the client it holds; a window nobody manages
        // (no window manager, or a menu that bypasses it) stands for itself.
        const Window client = findClient(display, *it, state_->wm_state);
        return client != None ? client : *it;
    }
    return 0;
}

std::string NativeWindowSystem::windowTitle(WindowHandle handle)
{
    const Window window = State::asWindow(handle);
    if (window == None)
        return {};
    // The run asks before every frame: the window being captured answers from
    // its events, and the server is asked only after a name changed.
    if (std::optional<std::string> known = state_->capturer.knownTitle(window))
        return *known;
    ErrorTrap trap(state_->connection.get());
    std::string title = state_->readTitle(window);
    if (trap.failed())
        return {};
    state_->capturer.rememberTitle(window, title);
    return title;
}

std::string NativeWindowSystem::State::readTitle(Window window)
{
    Display* display = connection.get();
    if (const auto name = readProperty(display, window, net_wm_name, utf8_string); name && name->format == 8) {
        const auto* text = reinterpret_cast<const char*>(name->data.get());
        return std::string(text, std::find(text, text + name->items, '\0'));
    }
    XTextProperty property{};
    if (!XGetWMName(display, window, &property) || property.value == nullptr)
        return {};
    XPtr<unsigned char> owned(property.value);
    if (property.format != 8)
        return {};
    const auto* text = reinterpret_cast<const char*>(property.value);
    const auto* end = std::find(text, text + property.nitems, '\0');
    if (property.encoding == XA_STRING)
        return latin1ToUtf8(property.value, static_cast<std::size_t>(end - text));
    if (property.encoding == utf8_string)
        return std::string(text, end);
    // COMPOUND_TEXT and the like: Xlib converts.
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(display, &property, &list, &count) < Success || list == nullptr)
        return {};
    std::string title;
    for (int i = 0; i < count; ++i)
        title += list[i];
    XFreeStringList(list);
    return title;
}

std::optional<Rect> NativeWindowSystem::State::outerRect(Window window)
{
    Display* display = connection.get();
    // The frame the window manager put around the window is the root's
    // child that holds it, title bar and borders included. Without a window
    // manager that is the window itself.
    const Window frame = topLevelAncestor(display, root, window);
    if (frame == None)
        return std::nullopt;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, frame, &attributes))
        return std::nullopt;
    const int border = attributes.border_width;
    return Rect{attributes.x, attributes.y, attributes.x + attributes.width + 2 * border,
                attributes.y + attributes.height + 2 * border};
}

Rect NativeWindowSystem::windowRect(WindowHandle handle)
{
    const Window window = State::asWindow(handle);
    if (window == None)
        return {};
    ErrorTrap trap(state_->connection.get());
    const auto rect = state_->outerRect(window);
    return rect && !trap.failed() ? *rect : Rect{};
}

Size NativeWindowSystem::clientSize(WindowHandle handle)
{
    const Window window = State::asWindow(handle);
    if (window == None)
        return {};
    ErrorTrap trap(state_->connection.get());
    Window root = None;
    int x = 0;
    int y = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    if (!XGetGeometry(state_->connection.get(), window, &root, &x, &y, &width, &height, &border, &depth) ||
        trap.failed())
        return {};
    return Size{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

Point NativeWindowSystem::clientOffset(WindowHandle handle)
{
    const Window window = State::asWindow(handle);
    if (window == None)
        return {};
    ErrorTrap trap(state_->connection.get());
    const auto outer = state_->outerRect(window);
    int x = 0;
    int y = 0;
    Window child = None;
    if (!outer || !XTranslateCoordinates(state_->connection.get(), window, state_->root, 0, 0, &x, &y, &child) ||
        trap.failed())
        return {};
    return Point{x - outer->left, y - outer->top};
}

std::vector<WindowHandle> NativeWindowSystem::topLevelWindows()
{
    Display* display = state_->connection.get();
    ErrorTrap trap(display);
    std::vector<WindowHandle> windows;
    // The window manager's own lists, bottom-most first.
    std::vector<std::uint32_t> managed =
        readCardinals(display, state_->root, state_->net_client_list_stacking, XA_WINDOW);
    if (managed.empty())
        managed = readCardinals(display, state_->root, state_->net_client_list, XA_WINDOW);
    if (!managed.empty()) {
        for (auto it = managed.rbegin(); it != managed.rend(); ++it)
            windows.push_back(*it);
        return windows;
    }
    // No such list: walk the tree. Without a window manager every mapped
    // child of the root counts, menus and tooltips (override-redirect) aside.
    const std::vector<Window> children = childrenOf(display, state_->root);
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (const Window client = findClient(display, *it, state_->wm_state); client != None) {
            windows.push_back(client);
            continue;
        }
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, *it, &attributes) && attributes.map_state == IsViewable &&
            attributes.c_class == InputOutput && !attributes.override_redirect)
            windows.push_back(*it);
    }
    return windows;
}

WindowHandle NativeWindowSystem::findWindow(const std::string& title)
{
    // An untitled window counts as no window anywhere in the program.
    if (title.empty())
        return 0;
    for (const WindowHandle window : topLevelWindows())
        if (windowTitle(window) == title)
            return window;
    return 0;
}

Rect NativeWindowSystem::virtualScreen()
{
    Display* display = state_->connection.get();
    const int screen = DefaultScreen(display);
    const Rect rootRect{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor) ||
        (major == 1 && minor < 5))
        return rootRect;
    ErrorTrap trap(display);
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, state_->root, True, &count);
    if (monitors == nullptr)
        return rootRect;
    Rect bounds{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (int i = 0; i < count; ++i) {
        bounds.left = std::min(bounds.left, monitors[i].x);
        bounds.top = std::min(bounds.top, monitors[i].y);
        bounds.right = std::max(bounds.right, monitors[i].x + monitors[i].width);
        bounds.bottom = std::max(bounds.bottom, monitors[i].y + monitors[i].height);
    }
    XRRFreeMonitors(monitors);
    if (count == 0 || trap.failed() || bounds.width() <= 0 || bounds.height() <= 0)
        return rootRect;
    return bounds;
}

std::optional<std::uint64_t> NativeWindowSystem::pictureVersion(WindowHandle handle)
{
    return state_->capturer.pictureVersion(State::asWindow(handle));
}

BgraImage NativeWindowSystem::capture(WindowHandle handle, Rect rect)
{
    return state_->capturer.capture(State::asWindow(handle), rect);
}

}  // namespace platform

namespace platform::x11 {

std::unique_ptr<WindowSystem> createX11WindowSystem(const CaptureOptions& options)
{
    DisplayPtr display = openDisplay();
    if (!display)
        return nullptr;
    auto state = std::make_unique<NativeWindowSystem::State>(std::move(display), options);
    return std::make_unique<NativeWindowSystem>(std::move(state));
}

}  // namespace platform::x11

namespace platform {

std::unique_ptr<WindowSystem> createWindowSystem() { return x11::createX11WindowSystem(x11::CaptureOptions{}); }

void setTaskbarIdentity(const std::string&) {}

}  // namespace platform
