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
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "key_dispatch.h"
#include "key_names.h"
#include "platform.h"
#include "win32/win32_key_codes.h"
#include "win32/win32_support.h"

namespace platform {
namespace {

namespace names = key_names;
using win32::KeyStroke;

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

class Win32Keyboard final : public KeyDispatch {
public:
    // Starts listening; valid() tells whether that worked.
    Win32Keyboard();
    ~Win32Keyboard() override;

    bool valid() const { return thread_.joinable(); }

    bool sendKey(const std::string& keyName) override;

private:
    static LRESULT CALLBACK hookProcedure(int code, WPARAM wParam, LPARAM lParam);
    void listen(std::promise<bool>& started);
    void handleKey(std::uint32_t virtualKey, std::uint32_t scanCode, std::uint32_t flags);
    names::ModifierSet heldModifiers() const;

    const ULONG_PTR own_mark_ = randomMark();

    // The listening thread, and the state only it touches.
    std::thread thread_;
    DWORD thread_id_ = 0;
    std::set<std::string_view> down_;  // names of the keys held now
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

void Win32Keyboard::handleKey(std::uint32_t virtualKey, std::uint32_t scanCode, std::uint32_t flags)
{
    const std::string_view name = win32::keyNameOf(virtualKey, scanCode, (flags & LLKHF_EXTENDED) != 0);
    if (name.empty())
        return;
    if (flags & LLKHF_UP) {
        if (down_.erase(name) == 0)
            return;  // went down before we were listening
        keyReleased(name, heldModifiers());
    } else {
        // A press of a key that is already down is the key repeating.
        if (!down_.insert(name).second)
            return;
        keyPressed(name, heldModifiers());
    }
}

names::ModifierSet Win32Keyboard::heldModifiers() const
{
    names::ModifierSet held = 0;
    for (const std::string_view name : down_)
        held |= names::modifierOf(name);
    return held;
}

// ---------------------------------------------------------------------------
// Sending

bool Win32Keyboard::sendKey(const std::string& keyName)
{
    const auto keys = names::keysOf(keyName);
    if (!keys)
        return false;
    std::vector<KeyStroke> strokes;
    for (const std::string_view name : *keys) {
        const auto stroke = win32::keyStrokeOf(name);
        if (!stroke)
            return false;
        strokes.push_back(*stroke);
    }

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

std::unique_ptr<Keyboard> createKeyboard() { return startKeyboard<Win32Keyboard>(); }

}  // namespace platform
