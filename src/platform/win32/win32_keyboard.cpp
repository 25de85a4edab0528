// The keyboard facility on Windows.
//
// Listening: a low-level keyboard hook (WH_KEYBOARD_LL) on a thread of its
// own, which runs the message loop that the hook is called from. The hook
// observes every key of the system without taking it from the window that has
// the focus; RegisterHotKey would take it away from the timer program. The
// hook only posts the key to the thread's queue and returns at once: Windows
// holds every key of the system while a hook runs, and drops a hook that is
// too slow. The thread then names the key and calls the registrations.
//
// Sending: SendInput, every event marked with this facility's own random value
// in dwExtraInfo. The hook skips exactly the events with that mark, so the
// facility never hears its own keys, while keys that other programs inject
// (macro tools, another Vantrel) count like keys the user types.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/key_names.h"
#include "platform/platform.h"
#include "platform/win32/win32_key_codes.h"
#include "platform/win32/win32_support.h"

namespace platform {
namespace {

namespace names = key_names;
using win32::KeyStroke;

// Names that a finished read keeps for readers that wake late.
constexpr std::size_t kept_read_names = 256;

// The message by which the hook hands a key to its thread.
constexpr UINT key_message = WM_APP + 1;

// A hook procedure has no parameter of its own: the facility whose thread the
// hook runs on (hooks are called on the thread that set them).
thread_local class Win32Keyboard* hook_owner = nullptr;

ULONG_PTR randomMark()
{
    std::random_device random;
    ULONG_PTR mark = 0;
    while (mark == 0)  // 0 is what most programs send
        mark = (ULONG_PTR(random()) << 32) ^ ULONG_PTR(random());
    return mark;
}

struct HookRemover {
    void operator()(HHOOK hook) const { UnhookWindowsHookEx(hook); }
};
using HookPtr = std::unique_ptr<std::remove_pointer_t<HHOOK>, HookRemover>;

class Win32Keyboard final : public Keyboard {
public:
    // Starts listening; valid() tells whether that worked.
    Win32Keyboard();
    ~Win32Keyboard() override;
    Win32Keyboard(const Win32Keyboard&) = delete;
    Win32Keyboard& operator=(const Win32Keyboard&) = delete;

    bool valid() const { return thread_.joinable(); }

    std::optional<Registration> registerHotkey(const std::string& keyName, Callback callback) override;
    bool removeHotkey(Registration registration) override;
    std::optional<std::string> readNextHotkey() override;
    void cancelReads() override;
    bool sendKey(const std::string& keyName) override;

private:
    struct Hotkey {
        names::Combination combination;
        names::ModifierSet key_modifier = 0;  // the key's own bit when it is a modifier
        std::shared_ptr<Callback> callback;
    };

    static LRESULT CALLBACK hookProcedure(int code, WPARAM wParam, LPARAM lParam);
    void listen(std::promise<bool>& started);
    void handleKey(std::uint32_t virtualKey, std::uint32_t scanCode, std::uint32_t flags);
    void keyPressed(std::string_view name);
    void keyReleased(std::string_view name);
    names::ModifierSet heldModifiers() const;
    void publish(std::string name);
    void fail();

    const ULONG_PTR own_mark_ = randomMark();

    // The listening thread, and the state only it touches.
    std::thread thread_;
    DWORD thread_id_ = 0;
    std::set<std::string_view> down_;  // names of the keys held now
    bool chord_open_ = false;          // a modifier went down, and no other key since

    // Registrations. dispatch_mutex_ is held while callbacks run, so that a
    // removed callback is never called after removeHotkey() returns.
    std::mutex registrations_mutex_;
    std::map<Registration, Hotkey> hotkeys_;
    Registration next_registration_ = 1;
    std::mutex dispatch_mutex_;

    // Names read, for readNextHotkey().
    std::mutex reads_mutex_;
    std::condition_variable reads_changed_;
    std::deque<std::string> read_names_;
    std::uint64_t read_count_ = 0;  // names published so far
    bool reads_cancelled_ = false;
    bool failed_ = false;
};

Win32Keyboard::Win32Keyboard()
{
    std::promise<bool> started;
    std::future<bool> result = started.get_future();
    thread_ = std::thread([this, &started] { listen(started); });
    // Once the hook is set, keys pressed after the constructor returns are seen.
    if (!result.get())
        thread_.join();
}

Win32Keyboard::~Win32Keyboard()
{
    if (thread_.joinable()) {
        PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        thread_.join();
    }
    cancelReads();
}

// ---------------------------------------------------------------------------
// Listening

void Win32Keyboard::listen(std::promise<bool>& started)
{
    hook_owner = this;
    MSG message;
    // A thread has a message queue once it asks for a message: from here on
    // the destructor's WM_QUIT cannot get lost.
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    thread_id_ = GetCurrentThreadId();
    const HookPtr hook(SetWindowsHookExW(WH_KEYBOARD_LL, &hookProcedure, GetModuleHandleW(nullptr), 0));
    started.set_value(hook != nullptr);  // `started` is gone after this
    if (!hook)
        return;

    BOOL got = 0;
    while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
        if (message.hwnd == nullptr && message.message == key_message) {
            handleKey(std::uint32_t(message.wParam & 0xFFFF), std::uint32_t((message.wParam >> 16) & 0xFFFF),
                      std::uint32_t(message.lParam));
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (got < 0)
        fail();
}

LRESULT CALLBACK Win32Keyboard::hookProcedure(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION && hook_owner != nullptr) {
        const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
        if (key->dwExtraInfo != hook_owner->own_mark_) {
            const WPARAM codes = WPARAM(key->vkCode & 0xFFFF) | (WPARAM(key->scanCode & 0xFFFF) << 16);
            PostThreadMessageW(hook_owner->thread_id_, key_message, codes, LPARAM(key->flags));
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void Win32Keyboard::fail()
{
    {
        std::lock_guard lock(reads_mutex_);
        failed_ = true;
    }
    reads_changed_.notify_all();
}

void Win32Keyboard::handleKey(std::uint32_t virtualKey, std::uint32_t scanCode, std::uint32_t flags)
{
    const std::string_view name = win32::keyNameOf(virtualKey, scanCode, (flags & LLKHF_EXTENDED) != 0);
    if (name.empty())
        return;
    if (flags & LLKHF_UP) {
        if (down_.erase(name) == 0)
            return;  // went down before we were listening
        keyReleased(name);
    } else {
        // A press of a key that is already down is the key repeating.
        if (!down_.insert(name).second)
            return;
        keyPressed(name);
    }
}

names::ModifierSet Win32Keyboard::heldModifiers() const
{
    names::ModifierSet held = 0;
    for (const std::string_view name : down_)
        held |= names::modifierOf(name);
    return held;
}

void Win32Keyboard::keyPressed(std::string_view name)
{
    const names::ModifierSet own_bit = names::modifierOf(name);
    const names::ModifierSet held = heldModifiers();  // this key included
    const names::ModifierSet held_before = held & ~own_bit;

    {
        std::lock_guard dispatch(dispatch_mutex_);
        std::vector<std::shared_ptr<Callback>> callbacks;
        {
            std::lock_guard lock(registrations_mutex_);
            for (const auto& [registration, hotkey] : hotkeys_) {
                bool fires = false;
                if (hotkey.key_modifier == 0) {
                    fires = hotkey.combination.key == name &&
                            (held_before & hotkey.combination.modifiers) == hotkey.combination.modifiers;
                } else {
                    // A chord of modifiers fires when its last member goes down.
                    const names::ModifierSet chord = hotkey.combination.modifiers | hotkey.key_modifier;
                    fires = (own_bit & chord) != 0 && (held & chord) == chord;
                }
                if (fires)
                    callbacks.push_back(hotkey.callback);
            }
        }
        for (const auto& callback : callbacks)
            (*callback)();
    }

    if (own_bit != 0) {
        chord_open_ = true;
    } else {
        chord_open_ = false;
        publish(names::compose(held_before, name));
    }
}

void Win32Keyboard::keyReleased(std::string_view name)
{
    const names::ModifierSet own_bit = names::modifierOf(name);
    if (own_bit != 0 && chord_open_) {
        chord_open_ = false;
        publish(names::composeChord(heldModifiers() | own_bit));
    }
}

void Win32Keyboard::publish(std::string name)
{
    {
        std::lock_guard lock(reads_mutex_);
        read_names_.push_back(std::move(name));
        if (read_names_.size() > kept_read_names)
            read_names_.pop_front();
        ++read_count_;
    }
    reads_changed_.notify_all();
}

// ---------------------------------------------------------------------------
// Registrations and reads

std::optional<Keyboard::Registration> Win32Keyboard::registerHotkey(const std::string& keyName, Callback callback)
{
    auto combination = names::parse(keyName);
    if (!combination || !callback)
        return std::nullopt;
    std::lock_guard lock(registrations_mutex_);
    const Registration registration = next_registration_++;
    const names::ModifierSet key_modifier = names::modifierOf(combination->key);
    hotkeys_.emplace(registration, Hotkey{std::move(*combination), key_modifier,
                                          std::make_shared<Callback>(std::move(callback))});
    return registration;
}

bool Win32Keyboard::removeHotkey(Registration registration)
{
    bool removed = false;
    {
        std::lock_guard lock(registrations_mutex_);
        removed = hotkeys_.erase(registration) > 0;
    }
    // Wait for a callback that may be running now, unless it is the caller.
    if (removed && std::this_thread::get_id() != thread_.get_id()) {
        std::lock_guard dispatch(dispatch_mutex_);
    }
    return removed;
}

std::optional<std::string> Win32Keyboard::readNextHotkey()
{
    std::unique_lock lock(reads_mutex_);
    const std::uint64_t wanted = read_count_;
    reads_changed_.wait(lock, [&] { return reads_cancelled_ || failed_ || read_count_ > wanted; });
    if (reads_cancelled_ || read_count_ <= wanted)
        return std::nullopt;
    const std::uint64_t oldest = read_count_ - read_names_.size();
    return read_names_[std::size_t(std::max(wanted, oldest) - oldest)];
}

void Win32Keyboard::cancelReads()
{
    {
        std::lock_guard lock(reads_mutex_);
        reads_cancelled_ = true;
    }
    reads_changed_.notify_all();
}

// ---------------------------------------------------------------------------
// Sending

bool Win32Keyboard::sendKey(const std::string& keyName)
{
    const auto combination = names::parse(keyName);
    if (!combination)
        return false;
    std::vector<KeyStroke> strokes;
    for (names::ModifierSet bit = 1; bit <= names::RightWindows; bit <<= 1)
        if (combination->modifiers & bit)
            strokes.push_back(*win32::keyStrokeOf(names::composeChord(bit)));
    const auto key = win32::keyStrokeOf(combination->key);
    if (!key)
        return false;
    strokes.push_back(*key);

    // Presses in order, releases in reverse, in one call: SendInput puts them
    // into the input stream together, with no other input between them.
    std::vector<INPUT> inputs;
    const auto add = [&](const KeyStroke& stroke, bool release) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = stroke.virtualKey;
        input.ki.wScan = WORD(MapVirtualKeyW(stroke.virtualKey, MAPVK_VK_TO_VSC));
        input.ki.dwFlags = (stroke.extended ? KEYEVENTF_EXTENDEDKEY : 0) | (release ? KEYEVENTF_KEYUP : 0);
        input.ki.dwExtraInfo = own_mark_;
        inputs.push_back(input);
    };
    for (const KeyStroke& stroke : strokes)
        add(stroke, false);
    for (auto stroke = strokes.rbegin(); stroke != strokes.rend(); ++stroke)
        add(*stroke, true);
    return SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size();
}

}  // namespace

std::unique_ptr<Keyboard> createKeyboard()
{
    auto keyboard = std::make_unique<Win32Keyboard>();
    if (!keyboard->valid())
        return nullptr;
    return keyboard;
}

}  // namespace platform
