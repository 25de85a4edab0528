#include "hotkey_worker.h"

HotkeyWorker::~HotkeyWorker()
{
    if (!thread_.joinable())
        return;
    stopping_ = true;
    keyboard_->cancelReads();
    thread_.join();
}

void HotkeyWorker::start(platform::Keyboard& keyboard, Done done)
{
    if (thread_.joinable())
        thread_.join();
    keyboard_ = &keyboard;
    thread_ = std::thread([this, &keyboard, done = std::move(done)] {
        auto keyName = keyboard.readNextHotkey();
        // While the window is being destroyed nobody is left to tell.
        if (!stopping_)
            done(std::move(keyName));
    });
}
