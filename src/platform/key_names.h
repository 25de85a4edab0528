// Key names: the texts by which the keyboard facility names keys. Every
// backend shares this table, so a settings file means the same keys on every
// system.
//
// A single key's name is lower case and never contains "+" ("f1", "page up",
// "num 0", "right ctrl"). A combination joins modifier names and one final key
// with "+", the modifiers first in a fixed order: ctrl, right ctrl, shift,
// right shift, alt, right alt, windows, right windows ("ctrl+shift+f1"). A
// chord of modifiers alone is written the same way, its last modifier acting
// as the key ("ctrl+shift"). Every name has exactly one spelling, so a name
// read from the keyboard compares equal to the same name saved earlier.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::key_names {

// One bit per modifier key; the bit order is the order within a combination.
enum Modifier : unsigned {
    Ctrl = 1u << 0,
    RightCtrl = 1u << 1,
    Shift = 1u << 2,
    RightShift = 1u << 3,
    Alt = 1u << 4,
    RightAlt = 1u << 5,
    Windows = 1u << 6,
    RightWindows = 1u << 7,
};
using ModifierSet = unsigned;

// Every single-key name, in the order in which the README lists them.
std::span<const std::string_view> singleKeyNames();

bool isSingleKeyName(std::string_view name);

// The modifier bit of a modifier key's name; 0 for every other name.
ModifierSet modifierOf(std::string_view keyName);

// A key pressed while some modifiers are held.
struct Combination {
    ModifierSet modifiers = 0;  // never includes the key's own modifier bit
    std::string key;            // a single-key name
    friend bool operator==(const Combination&, const Combination&) = default;
};

// nullopt unless `name` is a single-key name or a combination in its one
// spelling: known names, each modifier once and in the fixed order, and a
// final key that, when it is a modifier itself, comes after all the others.
std::optional<Combination> parse(std::string_view name);

// The name of `key` (a single-key name) pressed while `modifiers` are held;
// empty when `key` is not in the table. When the key is a modifier, the
// chord of it and the held modifiers is named as by composeChord().
std::string compose(ModifierSet modifiers, std::string_view key);

// The name of a chord of modifiers pressed without another key: "shift",
// "ctrl+shift". Empty for an empty set.
std::string composeChord(ModifierSet modifiers);

// The single keys that go down for `name`, in the order they are pressed:
// its modifiers in the fixed order, then its key. nullopt when the name does
// not parse.
std::optional<std::vector<std::string_view>> keysOf(std::string_view name);

}  // namespace platform::key_names
