// The worker thread of a hotkey assignment: it waits in the keyboard facility
// for the next key the user presses and hands the name on. It touches no
// widget; the main window receives the name through a queued signal.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform.h"

class HotkeyWorker {
public:
    using Done = std::function<void(std::optional<std::string> keyName)>;

    HotkeyWorker() = default;
    // Ends a read that still waits and joins the thread, so that closing the
    // window while an assignment waits for its key ends the process at once.
    ~HotkeyWorker();
    HotkeyWorker(const HotkeyWorker&) = delete;
    HotkeyWorker& operator=(const HotkeyWorker&) = delete;

    // Reads the next key on a new thread and calls `done` there with its name,
    // or with nullopt when the read failed. The thread of the previous
    // assignment has delivered its name already and is joined first.
    void start(platform::Keyboard& keyboard, Done done);

private:
    platform::Keyboard* keyboard_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};
