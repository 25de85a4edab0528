// Key names on X11: which keysyms each name stands for, and one connection's
// keyboard map read as key names, in both directions.
#pragma once

#include <X11/Xlib.h>

#include <array>
#include <bitset>
#include <cstddef>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::x11 {

struct NamedKey {
    std::string_view name;
    std::vector<KeySym> keysyms;  // by preference: the first one is sent
};

// Every single-key name with its keysyms; nullptr for a name without any.
const NamedKey* namedKey(std::string_view name);

// One connection's keyboard map, in key names.
//
// A key code's name is that of the first symbol it carries; a name is sent
// with the lowest key code whose first symbol is the name's most preferred
// one found in the map. So sending a name presses the key that reads back as
// that name.
class KeyMap {
public:
    static constexpr int size = 256;

    // Reads the map afresh from the server.
    void load(Display* display);

    // The name of the key on `keycode`; empty when the table has none.
    std::string_view nameOf(unsigned keycode) const { return keycode < size ? names_[keycode] : std::string_view(); }

    // The key code that reads back as `name`; 0 when the map has none.
    int keycodeOf(std::string_view name) const;

    // Key codes that carry no symbol at all, from the highest down.
    std::vector<int> emptyKeycodes() const;

    // After binding a key code ourselves, before the server's notice arrives.
    void bind(int keycode, std::string_view name);

private:
    std::array<std::string_view, size> names_{};
    std::bitset<size> empty_;
    std::map<std::string_view, std::pair<std::size_t, int>> best_;  // name -> (preference, keycode)
};

}  // namespace platform::x11
