// The keyboard facility on X11.
//
// Listening: a thread of its own with its own connection reads XInput2 raw
// key events from the root window. Raw events report every key of every
// keyboard, XTest's included, without taking the key from the window that has
// the focus; grabbing keys would take them away from the timer program.
//
// Sending: XTest presses on a second connection, flushed at once. A key that
// the keyboard map lacks is bound for a while to a key code that carries no
// symbol and unbound again when it has not been used for a moment.
//
// Our own keys: every send is framed by two client messages to the listener's
// own window, sent on the sending connection just before and just after the
// XTest requests. The server handles the requests of one connection in order
// and delivers the raw events of an XTest request before it handles the next
// request of that connection, so the listener sees [start, our raw events,
// end] in the server's order. Between the two marks it drops exactly one
// XTest press and one release of each key code the send used; everything
// outside the marks, and every other key inside them, is reported. So a press
// that another program synthesises a moment after ours is reported even when
// it is the same key, which no time window could tell apart. Only when another
// program presses the same key while the server is between our two marks is
// one of the two alike presses dropped, and which one makes no difference.
#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "key_dispatch.h"
#include "key_names.h"
#include "platform.h"
#include "x11/x11_key_map.h"
#include "x11/x11_support.h"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {
namespace {

namespace names = key_names;
using Clock = std::chrono::steady_clock;
using x11::DisplayPtr;
using x11::ErrorTrap;
using x11::KeyMap;
using x11::NamedKey;

// How long a key code bound for an unmapped key keeps its binding after its
// last use. Other programs read the new binding when the mapping change
// reaches them, which may be a while after our key event on a busy server;
// unbinding at once would leave them with a key without symbol.
constexpr auto spare_binding_time = std::chrono::seconds(2);


// ---------------------------------------------------------------------------
// X resources

// A broken connection is noticed by its owner (the listener ends, sends fail)
// rather than ending the process, provided the process-wide I/O error
// handler returns: Xlib's default one ends the process before this is called.
void keepRunningOnBrokenConnection(Display*, void*) {}

// An X error on it (a key code that a keyboard replaced under us, say) is
// caught by an ErrorTrap or dropped; what failed shows in what follows.
DisplayPtr openConnection()
{
    DisplayPtr display = x11::openDisplay();
    if (display)
        XSetIOErrorExitHandler(display.get(), keepRunningOnBrokenConnection, nullptr);
    return display;
}

// Asks for notice of keyboard map changes. With XKB in use the server tells
// a connection about them only when it asks. Returns XKB's event code, -1
// without XKB (then the core MappingNotify arrives by itself).
int watchKeyboardMap(Display* display)
{
    int opcode = 0;
    int event = 0;
    int error = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor))
        return -1;
    const unsigned long changes = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
    XkbSelectEvents(display, XkbUseCoreKbd, changes, changes);
    return event;
}

bool isKeyboardMapChange(XEvent& event, int xkbEvent)
{
    if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        return event.xmapping.request != MappingPointer;
    }
    if (xkbEvent >= 0 && event.type == xkbEvent) {
        const int kind = reinterpret_cast<const XkbAnyEvent&>(event).xkb_type;
        return kind == XkbMapNotify || kind == XkbNewKeyboardNotify;
    }
    return false;
}

class EventFd {
public:
    EventFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~EventFd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    EventFd(const EventFd&) = delete;
    EventFd& operator=(const EventFd&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void signal() const
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(fd_, &one, sizeof one);
    }
    void clear() const
    {
        std::uint64_t value = 0;
        [[maybe_unused]] const auto got = read(fd_, &value, sizeof value);
    }

private:
    int fd_;
};

// ---------------------------------------------------------------------------
// The facility

enum MarkKind : long { SendStarts = 1, SendEnds = 2 };

// One expected raw event of our own: a key code going down or up.
struct OwnKeyEvent {
    unsigned keycode = 0;
    bool press = false;
    friend bool operator==(const OwnKeyEvent&, const OwnKeyEvent&) = default;
};

class X11Keyboard final : public KeyDispatch {
public:
    // Connects and starts listening; valid() tells whether that worked.
    X11Keyboard();
    ~X11Keyboard() override;

    bool valid() const { return listener_.joinable(); }

    bool sendKey(const std::string& keyName) override;

private:
    struct SpareBinding {
        std::string_view name;
        Clock::time_point release_at;
    };
    struct OpenSend {
        std::uint32_t id = 0;
        std::vector<OwnKeyEvent> expected;
    };

    bool connect();
    void listen();
    void handleEvent(XEvent& event);
    void handleRawKey(const XIRawEvent& raw, bool press);
    void handleMark(const XClientMessageEvent& message);
    names::ModifierSet heldModifiers() const;
    void findXtestDevices();

    // Sending side; all under send_mutex_.
    void drainSendConnection();
    int bindSpareKeycode(const NamedKey& key);
    void sendMark(MarkKind kind, std::uint32_t id);
    void releaseSpareBindings(bool all);
    std::optional<Clock::time_point> nextSpareRelease();

    // Listening connection and the state only the listener thread touches.
    DisplayPtr listen_display_;
    Window mark_window_ = 0;
    Atom mark_atom_ = 0;
    int xi_opcode_ = 0;
    int xkb_event_ = -1;  // XKB's event code on the listening connection
    KeyMap listen_map_;
    std::bitset<KeyMap::size> down_;
    std::set<int> xtest_devices_;
    std::vector<OpenSend> open_sends_;

    EventFd wake_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> listening_{false};
    std::thread listener_;

    // Sends announced to the listener, by id, until their start mark arrives.
    std::mutex own_sends_mutex_;
    std::map<std::uint32_t, std::vector<OwnKeyEvent>> announced_sends_;

    // Sending connection.
    std::mutex send_mutex_;
    DisplayPtr send_display_;
    int send_xkb_event_ = -1;
    KeyMap send_map_;
    bool send_map_stale_ = false;
    std::map<int, SpareBinding> spare_bindings_;
    std::uint32_t next_send_id_ = 0;
};

X11Keyboard::X11Keyboard()
{
    if (!connect())
        return;
    listening_ = true;
    listener_ = std::thread([this] { listen(); });
}

bool X11Keyboard::connect()
{
    if (!wake_.valid())
        return false;
    listen_display_ = openConnection();
    send_display_ = openConnection();
    if (!listen_display_ || !send_display_)
        return false;
    Display* display = listen_display_.get();

    int event_base = 0;
    int error_base = 0;
    if (!XQueryExtension(display, "XInputExtension", &xi_opcode_, &event_base, &error_base))
        return false;
    // 2.1 or later: raw events reach us also while another client grabs the keyboard.
    int major = 2;
    int minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || (major == 2 && minor < 1))
        return false;
    int xtest_event = 0;
    int xtest_error = 0;
    if (!XTestQueryExtension(send_display_.get(), &xtest_event, &xtest_error, &major, &minor))
        return false;

    // Without the marks' window or the raw events there is nothing to listen
    // with: the facility is not made.
    const Window root = DefaultRootWindow(display);
    ErrorTrap trap(display);
    XSetWindowAttributes attributes{};
    mark_window_ = XCreateWindow(display, root, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, &attributes);
    if (mark_window_ == None)
        return false;
    mark_atom_ = XInternAtom(display, "_VANTREL_KEYBOARD_MARK", False);

    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> key_bits{};
    XISetMask(key_bits.data(), XI_RawKeyPress);
    XISetMask(key_bits.data(), XI_RawKeyRelease);
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> hierarchy_bits{};
    XISetMask(hierarchy_bits.data(), XI_HierarchyChanged);
    XIEventMask masks[] = {
        {XIAllMasterDevices, int(key_bits.size()), key_bits.data()},
        {XIAllDevices, int(hierarchy_bits.size()), hierarchy_bits.data()},
    };
    // The selection is in force once the server has handled it: keys pressed
    // after the constructor returns are seen.
    if (XISelectEvents(display, root, masks, 2) != Success || !trap.sync())
        return false;
    xkb_event_ = watchKeyboardMap(display);
    send_xkb_event_ = watchKeyboardMap(send_display_.get());

    listen_map_.load(display);
    findXtestDevices();
    send_map_.load(send_display_.get());
    return true;
}

X11Keyboard::~X11Keyboard()
{
    if (listener_.joinable()) {
        stopping_ = true;
        wake_.signal();
        listener_.join();
    }
    cancelReads();
    std::lock_guard lock(send_mutex_);
    if (send_display_ && !x11::connectionBroken(send_display_.get())) {
        releaseSpareBindings(true);
        XSync(send_display_.get(), False);
    }
    if (listen_display_ && mark_window_)
        XDestroyWindow(listen_display_.get(), mark_window_);
}

// ---------------------------------------------------------------------------
// Listening

void X11Keyboard::listen()
{
    Display* display = listen_display_.get();
    const int x_fd = ConnectionNumber(display);
    while (!stopping_) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            handleEvent(event);
        }
        XFlush(display);
        if (x11::connectionBroken(display))
            break;

        int timeout_ms = -1;
        if (const auto release = nextSpareRelease()) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*release - Clock::now());
            timeout_ms = int(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, 60'000));
        }
        pollfd fds[] = {{x_fd, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
        if (poll(fds, 2, timeout_ms) < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN)
            wake_.clear();
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            break;
        {
            // The sending connection gets keyboard map notices too; read
            // them also while nothing is sent.
            std::lock_guard lock(send_mutex_);
            drainSendConnection();
            releaseSpareBindings(false);
        }
    }
    listening_ = false;
    if (!stopping_)
        fail();
}

void X11Keyboard::handleEvent(XEvent& event)
{
    if (event.type == GenericEvent && event.xcookie.extension == xi_opcode_) {
        XGenericEventCookie* cookie = &event.xcookie;
        if (!XGetEventData(listen_display_.get(), cookie))
            return;
        switch (cookie->evtype) {
        case XI_RawKeyPress:
        case XI_RawKeyRelease:
            handleRawKey(*static_cast<const XIRawEvent*>(cookie->data), cookie->evtype == XI_RawKeyPress);
            break;
        case XI_HierarchyChanged:
            findXtestDevices();
            break;
        default:
            break;
        }
        XFreeEventData(listen_display_.get(), cookie);
    } else if (event.type == ClientMessage && event.xclient.message_type == mark_atom_) {
        handleMark(event.xclient);
    } else if (isKeyboardMapChange(event, xkb_event_)) {
        // Read the map at once, so that the presses after the notice are named
        // by the map of their moment: a program that binds a spare key code
        // for one press undoes the binding a few milliseconds later.
        listen_map_.load(listen_display_.get());
    }
}

void X11Keyboard::findXtestDevices()
{
    xtest_devices_.clear();
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(listen_display_.get(), XIAllDevices, &count);
    if (!devices)
        return;
    for (int i = 0; i < count; ++i) {
        const std::string_view name = devices[i].name ? devices[i].name : "";
        if (devices[i].use == XISlaveKeyboard && name.ends_with("XTEST keyboard"))
            xtest_devices_.insert(devices[i].deviceid);
    }
    XIFreeDeviceInfo(devices);
}

void X11Keyboard::handleMark(const XClientMessageEvent& message)
{
    if (message.format != 32)
        return;
    const auto id = std::uint32_t(message.data.l[1]);
    if (message.data.l[0] == SendStarts) {
        std::lock_guard lock(own_sends_mutex_);
        const auto announced = announced_sends_.find(id);
        if (announced != announced_sends_.end()) {
            open_sends_.push_back({id, std::move(announced->second)});
            announced_sends_.erase(announced);
        }
    } else if (message.data.l[0] == SendEnds) {
        std::erase_if(open_sends_, [id](const OpenSend& send) { return send.id == id; });
    }
}

void X11Keyboard::handleRawKey(const XIRawEvent& raw, bool press)
{
    const auto keycode = unsigned(raw.detail);
    if (keycode >= KeyMap::size)
        return;

    // Our own send: drop exactly the events it announced.
    if (!open_sends_.empty() && (xtest_devices_.empty() || xtest_devices_.contains(raw.sourceid))) {
        const OwnKeyEvent event{keycode, press};
        for (OpenSend& send : open_sends_) {
            const auto expected = std::find(send.expected.begin(), send.expected.end(), event);
            if (expected != send.expected.end()) {
                send.expected.erase(expected);
                return;
            }
        }
    }

    const std::string_view name = listen_map_.nameOf(keycode);
    if (press) {
        // A press of a key that is already down is the key repeating.
        if (down_.test(keycode) || (raw.flags & XIKeyRepeat))
            return;
        down_.set(keycode);
        keyPressed(name, heldModifiers());
    } else {
        if (!down_.test(keycode))
            return;  // went down before we were listening
        down_.reset(keycode);
        keyReleased(name, heldModifiers());
    }
}

names::ModifierSet X11Keyboard::heldModifiers() const
{
    names::ModifierSet held = 0;
    for (unsigned keycode = 0; keycode < KeyMap::size; ++keycode)
        if (down_.test(keycode))
            held |= names::modifierOf(listen_map_.nameOf(keycode));
    return held;
}

// ---------------------------------------------------------------------------
// Sending

bool X11Keyboard::sendKey(const std::string& keyName)
{
    const auto pressed = names::keysOf(keyName);
    if (!pressed)
        return false;
    std::vector<const NamedKey*> keys;
    for (const std::string_view name : *pressed) {
        keys.push_back(x11::namedKey(name));
        if (keys.back() == nullptr)
            return false;
    }

    std::lock_guard lock(send_mutex_);
    Display* display = send_display_.get();
    if (x11::connectionBroken(display))
        return false;
    drainSendConnection();

    std::vector<unsigned> keycodes;
    for (const NamedKey* key : keys) {
        int keycode = send_map_.keycodeOf(key->name);
        if (const auto spare = spare_bindings_.find(keycode); spare != spare_bindings_.end())
            spare->second.release_at = Clock::now() + spare_binding_time;
        if (keycode == 0)
            keycode = bindSpareKeycode(*key);
        if (keycode == 0)
            return false;
        keycodes.push_back(unsigned(keycode));
    }

    const std::uint32_t id = ++next_send_id_;
    if (listening_) {
        std::vector<OwnKeyEvent> expected;
        for (const unsigned keycode : keycodes) {
            expected.push_back({keycode, true});
            expected.push_back({keycode, false});
        }
        std::lock_guard own(own_sends_mutex_);
        announced_sends_[id] = std::move(expected);
    }
    sendMark(SendStarts, id);
    for (const unsigned keycode : keycodes)
        XTestFakeKeyEvent(display, keycode, True, CurrentTime);
    for (auto keycode = keycodes.rbegin(); keycode != keycodes.rend(); ++keycode)
        XTestFakeKeyEvent(display, *keycode, False, CurrentTime);
    sendMark(SendEnds, id);
    XFlush(display);
    return true;
}

void X11Keyboard::sendMark(MarkKind kind, std::uint32_t id)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = mark_window_;
    event.xclient.message_type = mark_atom_;
    event.xclient.format = 32;
    event.xclient.data.l[0] = kind;
    event.xclient.data.l[1] = long(id);
    XSendEvent(send_display_.get(), mark_window_, False, NoEventMask, &event);
}

void X11Keyboard::drainSendConnection()
{
    Display* display = send_display_.get();
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (isKeyboardMapChange(event, send_xkb_event_))
            send_map_stale_ = true;
    }
    if (send_map_stale_) {
        send_map_.load(display);
        send_map_stale_ = false;
        // A binding that someone else replaced is no longer ours to undo.
        std::erase_if(spare_bindings_, [&](const auto& binding) {
            return send_map_.nameOf(unsigned(binding.first)) != binding.second.name;
        });
    }
}

int X11Keyboard::bindSpareKeycode(const NamedKey& key)
{
    Display* display = send_display_.get();
    for (const int keycode : send_map_.emptyKeycodes()) {
        if (spare_bindings_.contains(keycode))
            continue;
        KeySym keysym = key.keysyms.front();
        XChangeKeyboardMapping(display, keycode, 1, &keysym, 1);
        spare_bindings_[keycode] = {key.name, Clock::now() + spare_binding_time};
        send_map_.bind(keycode, key.name);
        wake_.signal();  // the listener keeps the time to undo it
        return keycode;
    }
    return 0;
}

void X11Keyboard::releaseSpareBindings(bool all)
{
    Display* display = send_display_.get();
    const auto now = Clock::now();
    bool changed = false;
    for (auto binding = spare_bindings_.begin(); binding != spare_bindings_.end();) {
        if (!all && binding->second.release_at > now) {
            ++binding;
            continue;
        }
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(display, binding->first, 1, &none, 1);
        binding = spare_bindings_.erase(binding);
        changed = true;
    }
    if (changed) {
        XFlush(display);
        send_map_stale_ = true;
    }
}

std::optional<Clock::time_point> X11Keyboard::nextSpareRelease()
{
    std::lock_guard lock(send_mutex_);
    std::optional<Clock::time_point> next;
    for (const auto& [keycode, binding] : spare_bindings_)
        if (!next || binding.release_at < *next)
            next = binding.release_at;
    return next;
}

}  // namespace

std::unique_ptr<Keyboard> createKeyboard() { return startKeyboard<X11Keyboard>(); }

}  // namespace platform
