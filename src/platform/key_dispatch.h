// What every keyboard backend does with the keys it observes: the hotkey
// registrations and their callbacks, chords of modifiers, and the names handed
// to readNextHotkey(). A backend reports each press and release (repeats left
// out) from its listening thread, with the modifiers held then.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "key_names.h"
#include "platform.h"

namespace platform {

class KeyDispatch {
public:
    std::optional<Keyboard::Registration> registerHotkey(const std::string& keyName, Keyboard::Callback callback);
    // Waits for a callback that may be running now, unless the caller is the
    // listening thread (a callback removing a registration).
    bool removeHotkey(Keyboard::Registration registration, bool onListeningThread);
    std::optional<std::string> readNextHotkey();
    void cancelReads();
    // The backend stopped listening: waiting and future reads end.
    void fail();

    // Listening thread only. `held`: the modifiers held now, the pressed key
    // included, the released key left out.
    void keyPressed(std::string_view name, key_names::ModifierSet held);
    void keyReleased(std::string_view name, key_names::ModifierSet held);

private:
    struct Hotkey {
        key_names::Combination combination;
        key_names::ModifierSet key_modifier = 0;  // the key's own bit when it is a modifier
        std::shared_ptr<Keyboard::Callback> callback;
    };

    void publish(std::string name);

    bool chord_open_ = false;  // a modifier went down, and no other key since

    // dispatch_mutex_ is held while callbacks run, so that a removed callback
    // is never called after removeHotkey() returns.
    std::mutex registrations_mutex_;
    std::map<Keyboard::Registration, Hotkey> hotkeys_;
    Keyboard::Registration next_registration_ = 1;
    std::mutex dispatch_mutex_;

    std::mutex reads_mutex_;
    std::condition_variable reads_changed_;
    std::deque<std::string> read_names_;
    std::uint64_t read_count_ = 0;  // names published so far
    bool reads_cancelled_ = false;
    bool failed_ = false;
};

}  // namespace platform
