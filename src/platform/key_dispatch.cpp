/*
 * Matches key presses against registered hotkeys and turns keys into names for waiting readers. A
 * named press runs its callbacks before its name is published, while a chord of modifiers alone is
 * published on release. Separate mutexes guard registrations, callback rounds and reads; fire()
 * takes the dispatch mutex before the registrations one and drops the latter before calling out,
 * so a callback can itself add or remove hotkeys.
 */
#include "key_dispatch.h"

#include <algorithm>
#include <vector>

namespace platform {

namespace names = key_names;

namespace {

// Names kept for readers that have not caught up yet.
constexpr std::size_t kept_read_names = 256;

}  // namespace

std::optional<Keyboard::Registration> KeyDispatch::registerHotkey(const std::string& keyName, Callback callback)
{
    auto combination = names::parse(keyName);
    if (!combination || !callback)
        return std::nullopt;
    std::lock_guard lock(registrations_mutex_);
    const Registration registration = next_registration_++;
    const names::ModifierSet key_modifier = names::modifierOf(combination->key);
    hotkeys_.emplace(registration, Hotkey{keyName, std::move(*combination), key_modifier,
                                          std::make_shared<Callback>(std::move(callback))});
    return registration;
}

bool KeyDispatch::removeHotkey(Registration registration)
{
    bool removed = false;
    {
        std::lock_guard lock(registrations_mutex_);
        removed = hotkeys_.erase(registration) > 0;
    }
    // Taking the dispatch mutex waits out a round that may have copied this callback already. On
    // the firing thread it would deadlock, since fire() holds that mutex there.
    if (removed && firing_thread_.load() != std::this_thread::get_id()) {
        std::lock_guard dispatch(dispatch_mutex_);
    }
    return removed;
}

std::optional<std::string> KeyDispatch::readNextHotkey()
{
    std::unique_lock lock(reads_mutex_);
    // Only names published after this point count, so an earlier key press is not returned.
    const std::uint64_t wanted = read_count_;
    reads_changed_.wait(lock, [&] { return reads_cancelled_ || failed_ || read_count_ > wanted; });
    if (reads_cancelled_ || read_count_ <= wanted)
        return std::nullopt;
    // Number of the oldest name kept. With wanted 10, read_count_ 310 and 256 names kept, it is
    // 54, so the index is 0: a late reader gets the oldest survivor.
    const std::uint64_t oldest = read_count_ - read_names_.size();
    return read_names_[std::size_t(std::max(wanted, oldest) - oldest)];
}

void KeyDispatch::cancelReads()
{
    {
        std::lock_guard lock(reads_mutex_);
        reads_cancelled_ = true;
    }
    reads_changed_.notify_all();
}

void KeyDispatch::fail()
{
    {
        std::lock_guard lock(reads_mutex_);
        failed_ = true;
    }
    reads_changed_.notify_all();
}

void KeyDispatch::keyPressed(std::string_view name, names::ModifierSet held)
{
    const names::ModifierSet own_bit = names::modifierOf(name);
    if (!name.empty())
        fire(name, held);
    if (own_bit != 0) {
        chord_open_ = true;
    } else {
        // A key with an empty name still ends the chord, though nothing is published for it.
        chord_open_ = false;
        if (!name.empty())
            publish(names::compose(held & ~own_bit, name));
    }
}

void KeyDispatch::fire(std::string_view key, names::ModifierSet held)
{
    const names::ModifierSet own_bit = names::modifierOf(key);
    const names::ModifierSet held_before = held & ~own_bit;
    std::lock_guard dispatch(dispatch_mutex_);
    // Shared ownership keeps a callback alive while it runs, even if it removes its own
    // registration.
    std::vector<std::shared_ptr<Callback>> callbacks;
    {
        std::lock_guard lock(registrations_mutex_);
        for (const auto& [registration, hotkey] : hotkeys_) {
            bool fires = false;
            if (hotkey.key_modifier == 0) {
                // Extra modifiers do not prevent a match: "ctrl+a" also fires while shift is held.
                fires = hotkey.combination.key == key &&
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
    firing_thread_ = std::this_thread::get_id();
    for (const auto& callback : callbacks)
        (*callback)();
    firing_thread_ = std::thread::id();
}

std::vector<std::string> KeyDispatch::registeredNames() const
{
    std::lock_guard lock(registrations_mutex_);
    std::vector<std::string> registered;
    for (const auto& [registration, hotkey] : hotkeys_)
        registered.push_back(hotkey.name);
    return registered;
}

void KeyDispatch::keyReleased(std::string_view name, names::ModifierSet held)
{
    const names::ModifierSet own_bit = names::modifierOf(name);
    // `held` lacks the released key, so its bit is added back: releasing shift with ctrl down
    // publishes "ctrl+shift". The chord is then closed, and releasing ctrl publishes nothing more.
    if (own_bit != 0 && chord_open_) {
        chord_open_ = false;
        publish(names::composeChord(held | own_bit));
    }
}

void KeyDispatch::publish(std::string name)
{
    {
        std::lock_guard lock(reads_mutex_);
        read_names_.push_back(std::move(name));
        if (read_names_.size() > kept_read_names)
            read_names_.pop_front();
        // Not lowered when an old name is dropped, because readNextHotkey() derives positions from
        // it.
        ++read_count_;
    }
    reads_changed_.notify_all();
}

}  // namespace platform
