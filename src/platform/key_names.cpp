#include "key_names.h"

#include <algorithm>
#include <array>

namespace platform::key_names {

namespace {

using namespace std::string_view_literals;

// Modifier names by bit position, which is also their order in a combination.
constexpr std::array<std::string_view, 8> modifier_names{
    "ctrl"sv, "right ctrl"sv, "shift"sv, "right shift"sv, "alt"sv, "right alt"sv, "windows"sv, "right windows"sv,
};

constexpr auto single_key_names = std::to_array<std::string_view>({
    // Letters and digits.
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
    "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    // Function keys.
    "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12",
    "f13", "f14", "f15", "f16", "f17", "f18", "f19", "f20", "f21", "f22", "f23", "f24",
    // Editing and navigation.
    "space", "enter", "tab", "backspace", "esc", "insert", "delete", "home", "end",
    "page up", "page down", "up", "down", "left", "right",
    // Locks and system keys.
    "caps lock", "num lock", "scroll lock", "print screen", "pause", "menu",
    // Keypad.
    "num 0", "num 1", "num 2", "num 3", "num 4", "num 5", "num 6", "num 7", "num 8", "num 9",
    "num enter", "num decimal", "num divide", "num multiply", "num subtract", "num add",
    // Punctuation, by the character of the unshifted key on a US layout.
    "-", "=", "[", "]", ";", "'", ",", ".", "/", "\\", "`",
    // Modifiers.
    "ctrl", "right ctrl", "shift", "right shift", "alt", "right alt", "windows", "right windows",
});

constexpr std::string_view separator = "+";

// Bits of `modifiers` from the lowest (first in a name) to the highest.
template <typename F>
void forEachModifier(ModifierSet modifiers, F&& f)
{
    for (unsigned bit = 0; bit < modifier_names.size(); ++bit)
        if (modifiers & (1u << bit))
            f(modifier_names[bit]);
}

}  // namespace

std::span<const std::string_view> singleKeyNames() { return single_key_names; }

bool isSingleKeyName(std::string_view name)
{
    return std::find(single_key_names.begin(), single_key_names.end(), name) != single_key_names.end();
}

ModifierSet modifierOf(std::string_view keyName)
{
    const auto it = std::find(modifier_names.begin(), modifier_names.end(), keyName);
    return it == modifier_names.end() ? 0u : 1u << (it - modifier_names.begin());
}

std::optional<Combination> parse(std::string_view name)
{
    // Split at every "+"; an empty part ("ctrl+", "+a", "a++b") is no name.
    Combination result;
    unsigned highest_modifier = 0;  // bit of the last modifier taken, for the order test
    while (true) {
        const auto plus = name.find(separator);
        const std::string_view part = name.substr(0, plus);
        if (!isSingleKeyName(part))
            return std::nullopt;
        const ModifierSet bit = modifierOf(part);
        if (plus == std::string_view::npos) {
            // The final key: a modifier here must come after all the held ones.
            if (bit != 0 && bit <= highest_modifier)
                return std::nullopt;
            result.key = std::string(part);
            return result;
        }
        if (bit == 0 || bit <= highest_modifier)
            return std::nullopt;
        result.modifiers |= bit;
        highest_modifier = bit;
        name.remove_prefix(plus + separator.size());
    }
}

std::string compose(ModifierSet modifiers, std::string_view key)
{
    if (!isSingleKeyName(key))
        return {};
    modifiers &= (1u << modifier_names.size()) - 1;
    if (const ModifierSet bit = modifierOf(key))
        return composeChord(modifiers | bit);
    std::string name;
    forEachModifier(modifiers, [&](std::string_view modifier) {
        name += modifier;
        name += separator;
    });
    name += key;
    return name;
}

std::string composeChord(ModifierSet modifiers)
{
    std::string name;
    forEachModifier(modifiers, [&](std::string_view modifier) {
        if (!name.empty())
            name += separator;
        name += modifier;
    });
    return name;
}

std::optional<std::vector<std::string_view>> keysOf(std::string_view name)
{
    const auto combination = parse(name);
    if (!combination)
        return std::nullopt;
    std::vector<std::string_view> keys;
    forEachModifier(combination->modifiers, [&](std::string_view modifier) { keys.push_back(modifier); });
    // The key's own spelling in the table, which outlives the combination.
    keys.push_back(*std::find(single_key_names.begin(), single_key_names.end(), combination->key));
    return keys;
}

}  // namespace platform::key_names
