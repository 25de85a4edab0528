// Other X clients for the keyboard tests: a focused window that records the
// keys it receives, an XInput2 listener in another process (xinput), xdotool,
// and a look at the server's keyboard map.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

namespace keyboard_test {

using namespace std::chrono_literals;

// Generous: the machine may be busy with other builds and tests.
constexpr auto patience = 20s;

// Polls `done` until it holds or `timeout` passes; true when it held.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = patience);

// Runs a shell command; true when it exits with status 0.
bool run(const std::string& command);

// A top-level window of its own connection that holds the input focus and
// records the keysym (level 0) of every key press it receives.
class FocusedWindow {
public:
    FocusedWindow();
    ~FocusedWindow();
    FocusedWindow(const FocusedWindow&) = delete;
    FocusedWindow& operator=(const FocusedWindow&) = delete;

    bool hasFocus() const { return focused_; }

    // Handles the events that have arrived and returns all key presses so far.
    std::vector<KeySym> presses();

    // Waits until a press of `keysym` has arrived.
    bool waitForPress(KeySym keysym);

private:
    void drain();

    Display* display_ = nullptr;
    Window window_ = 0;
    bool focused_ = false;
    std::vector<KeySym> presses_;
};

// `xinput test-xi2 --root` in a child process: the raw key presses another
// client sees, as key codes.
class XinputListener {
public:
    XinputListener();
    ~XinputListener();
    XinputListener(const XinputListener&) = delete;
    XinputListener& operator=(const XinputListener&) = delete;

    std::vector<int> rawPresses() const;

private:
    int pid_ = 0;
    FILE* pipe_ = nullptr;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::vector<int> raw_presses_;
};

// Key codes of the server's map that carry no symbol.
std::vector<int> emptyKeycodes();

// The key code whose symbols include `keysym`, 0 when none.
int keycodeOf(KeySym keysym);

// Binds keysyms to key codes without symbols for its lifetime, as keyboard
// maps that have those keys do.
class ExtraKeys {
public:
    explicit ExtraKeys(const std::vector<KeySym>& keysyms);
    ~ExtraKeys();
    ExtraKeys(const ExtraKeys&) = delete;
    ExtraKeys& operator=(const ExtraKeys&) = delete;

private:
    std::vector<int> keycodes_;
};

// Presses and releases the key carrying `keysym` through XTest, alone: unlike
// xdotool, which also presses the left modifier key when it presses a right one.
bool pressAlone(KeySym keysym);

}  // namespace keyboard_test
