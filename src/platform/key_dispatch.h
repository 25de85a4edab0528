// What every keyboard facility does with the keys it observes: the hotkey
// registrations and their callbacks, chords of modifiers, and the names handed
// to readNextHotkey(). A backend derives from it, sends keys its own way and
// reports each press and release (repeats left out) from its listening
// thread, with the modifiers held then.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "key_names.h"
#include "platform.h"

namespace platform {

// Not copyable (its mutexes), and so neither is a backend.
class KeyDispatch : public Keyboard {
public:
    std::optional<Registration> registerHotkey(const std::string& keyName, Callback callback) override;
    // Waits for a callback that may be running now, unless the caller is that
    // callback's thread (a callback removing a registration).
    bool removeHotkey(Registration registration) override;
    std::optional<std::string> readNextHotkey() override;
    void cancelReads() override;

protected:
    // The backend stopped listening: waiting and future reads end.
    void fail();

    // Listening thread only. `held`: the modifiers held now, the pressed key
    // included, the released key left out.
    void keyPressed(std::string_view name, key_names::ModifierSet held);
    void keyReleased(std::string_view name, key_names::ModifierSet held);

    // Calls the callbacks of the registrations that a press of `key` fires
    // while `held` is held (the key's own bit included), on the calling thread.
    void fire(std::string_view key, key_names::ModifierSet held);

    // The names registered now, one a registration, in registration order.
    std::vector<std::string> registeredNames() const;

private:
    struct Hotkey {
        std::string name;
        key_names::Combination combination;
        key_names::ModifierSet key_modifier = 0;  // the key's own bit when it is a modifier
        std::shared_ptr<Callback> callback;
    };

    void publish(std::string name);

    bool chord_open_ = false;  // a modifier went down, and no other key since

    // dispatch_mutex_ is held while callbacks run, so that a removed callback
    // is never called after removeHotkey() returns.
    mutable std::mutex registrations_mutex_;
    std::map<Registration, Hotkey> hotkeys_;
    Registration next_registration_ = 1;
    std::mutex dispatch_mutex_;
    std::atomic<std::thread::id> firing_thread_{};  // the thread running callbacks now

    std::mutex reads_mutex_;
    std::condition_variable reads_changed_;
    std::deque<std::string> read_names_;
    std::uint64_t read_count_ = 0;  // names published so far
    bool reads_cancelled_ = false;
    bool failed_ = false;
};

// createKeyboard() of a backend whose constructor starts listening and whose
// valid() tells whether that worked: nullptr when it did not.
template <typename Backend>
std::unique_ptr<Keyboard> startKeyboard()
{
    auto keyboard = std::make_unique<Backend>();
    if (!keyboard->valid())
        return nullptr;
    return keyboard;
}

}  // namespace platform
