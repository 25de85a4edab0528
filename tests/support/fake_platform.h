// Fake backends for tests that must not depend on an X server: windows that
// show scripted pictures and close on cue, and a keyboard that records what
// is sent and lets a test press registered hotkeys.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "key_dispatch.h"
#include "platform.h"

class FakeWindowSystem final : public platform::WindowSystem {
public:
    // A window with its outer rectangle in screen coordinates and its client
    // area inside it. Windows added later lie on top of earlier ones.
    platform::WindowHandle addWindow(const std::string& title, platform::Rect outer,
                                     platform::Point clientOffset, platform::Size clientSize);

    // What the window shows over its whole outer rectangle (BGR or BGRA, any
    // size; captures crop `rect` out of it, black outside).
    void setPicture(platform::WindowHandle window, const cv::Mat& picture);

    // Called at every capture of the window to give the picture to show; it
    // replaces setPicture(). The argument counts the window's captures from 0,
    // starting when the source is set.
    void setPictureSource(platform::WindowHandle window, std::function<cv::Mat(int captureIndex)> source);

    // The window disappears: empty title, black captures, no longer found.
    void closeWindow(platform::WindowHandle window);
    void setTitle(platform::WindowHandle window, const std::string& title);
    void setVirtualScreen(platform::Rect screen);

    int captureCount() const { return capture_count_; }

    // What pictureVersion() answers for every window (nothing: cannot tell).
    std::optional<std::uint64_t> picture_version;

    platform::WindowHandle topLevelWindowAt(platform::Point screenPoint) override;
    std::string windowTitle(platform::WindowHandle window) override;
    platform::Rect windowRect(platform::WindowHandle window) override;
    platform::Size clientSize(platform::WindowHandle window) override;
    platform::Point clientOffset(platform::WindowHandle window) override;
    platform::WindowHandle findWindow(const std::string& title) override;
    std::vector<platform::WindowHandle> topLevelWindows() override;
    platform::Rect virtualScreen() override;
    void setProcessDpiAware() override {}
    platform::BgraImage capture(platform::WindowHandle window, platform::Rect rect) override;
    std::optional<std::uint64_t> pictureVersion(platform::WindowHandle) override { return picture_version; }

private:
    struct Window {
        std::string title;
        platform::Rect outer;
        platform::Point client_offset;
        platform::Size client_size;
        cv::Mat picture;  // BGRA
        std::function<cv::Mat(int)> source;
        int captures = 0;
        bool open = true;
    };
    const Window* openWindow(platform::WindowHandle window) const;

    std::map<platform::WindowHandle, Window> windows_;
    platform::WindowHandle next_handle_ = 1;
    platform::Rect virtual_screen_{0, 0, 1920, 1080};
    cv::Mat capture_buffer_;
    int capture_count_ = 0;
};

// Registrations and the callbacks a press calls are the real keyboards' own
// (KeyDispatch); reads come from names the test queues ahead instead of keys
// pressed while a read waits.
class FakeKeyboard final : public platform::KeyDispatch {
public:
    // Every key name passed to sendKey(), in order.
    std::vector<std::string> sentKeys() const;
    void clearSentKeys();

    // Calls every callback that a press of the key or combination fires, on
    // the calling thread (tests call it from a std::thread to act as the
    // facility's thread).
    void press(const std::string& keyName);

    // The next readNextHotkey() returns this name.
    void queueReadKey(const std::string& keyName);

    // Names currently registered, one entry per registration.
    using KeyDispatch::registeredNames;

    // Names that registerHotkey() refuses besides those that do not parse.
    void refuseName(const std::string& keyName);
    // Names that sendKey() fails to send (they are still listed as sent).
    void failSending(const std::string& keyName);

    std::optional<Registration> registerHotkey(const std::string& keyName, Callback callback) override;
    std::optional<std::string> readNextHotkey() override;
    void cancelReads() override;
    bool sendKey(const std::string& keyName) override;

private:
    mutable std::mutex mutex_;
    std::condition_variable read_ready_;
    std::vector<std::string> sent_;
    std::deque<std::string> read_queue_;
    std::vector<std::string> refused_;
    std::vector<std::string> unsendable_;
    bool cancelled_ = false;
};
