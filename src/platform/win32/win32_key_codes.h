// The shared key names as Windows virtual-key codes, so that a settings file
// means the same keys on every system.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::win32 {

// What SendInput needs to press a key.
struct KeyStroke {
    std::uint16_t virtualKey = 0;
    bool extended = false;  // KEYEVENTF_EXTENDEDKEY: the key outside the keypad
    friend bool operator==(const KeyStroke&, const KeyStroke&) = default;
};

// The key that `name` (a single-key name) presses; nullopt for any other text.
std::optional<KeyStroke> keyStrokeOf(std::string_view name);

// The name of a key as a low-level keyboard hook reports it; empty for a key
// outside the table. The returned text is one of key_names::singleKeyNames().
std::string_view keyNameOf(std::uint32_t virtualKey, std::uint32_t scanCode, bool extended);

}  // namespace platform::win32
