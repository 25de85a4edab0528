#include "win32/win32_key_codes.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "key_names.h"
#include "win32/win32_support.h"

namespace platform::win32 {

namespace {

struct NamedKey {
    std::string_view name;
    KeyStroke stroke;
};

// The table's names are views of key_names' own table.
std::string_view sharedName(std::string_view text)
{
    const auto names = key_names::singleKeyNames();
    const auto found = std::find(names.begin(), names.end(), text);
    return found == names.end() ? std::string_view() : *found;
}

const std::vector<NamedKey>& namedKeys()
{
    static const std::vector<NamedKey> keys = [] {
        std::vector<NamedKey> table;
        const auto add = [&](std::string_view name, unsigned virtualKey, bool extended = false) {
            table.push_back({sharedName(name), KeyStroke{std::uint16_t(virtualKey), extended}});
        };
        for (char c = 'a'; c <= 'z'; ++c)
            add(std::string_view(&c, 1), unsigned('A' + (c - 'a')));
        for (char c = '0'; c <= '9'; ++c)
            add(std::string_view(&c, 1), unsigned(c));
        for (int n = 1; n <= 24; ++n)
            add(std::string(1, 'f') += std::to_string(n), unsigned(VK_F1 + n - 1));
        // The dedicated editing and arrow keys are "extended"; the keypad's
        // keys with the same virtual keys (Num Lock off) are not.
        add("space", VK_SPACE);
        add("enter", VK_RETURN);
        add("tab", VK_TAB);
        add("backspace", VK_BACK);
        add("esc", VK_ESCAPE);
        add("insert", VK_INSERT, true);
        add("delete", VK_DELETE, true);
        add("home", VK_HOME, true);
        add("end", VK_END, true);
        add("page up", VK_PRIOR, true);
        add("page down", VK_NEXT, true);
        add("up", VK_UP, true);
        add("down", VK_DOWN, true);
        add("left", VK_LEFT, true);
        add("right", VK_RIGHT, true);
        add("caps lock", VK_CAPITAL);
        add("num lock", VK_NUMLOCK, true);
        add("scroll lock", VK_SCROLL);
        add("print screen", VK_SNAPSHOT, true);
        add("pause", VK_PAUSE);
        add("menu", VK_APPS, true);
        for (int n = 0; n <= 9; ++n)
            add(std::string("num ") += std::to_string(n), unsigned(VK_NUMPAD0 + n));
        add("num enter", VK_RETURN, true);
        add("num decimal", VK_DECIMAL);
        add("num divide", VK_DIVIDE, true);
        add("num multiply", VK_MULTIPLY);
        add("num subtract", VK_SUBTRACT);
        add("num add", VK_ADD);
        // Punctuation by the keys of a US layout.
        add("-", VK_OEM_MINUS);
        add("=", VK_OEM_PLUS);
        add("[", VK_OEM_4);
        add("]", VK_OEM_6);
        add(";", VK_OEM_1);
        add("'", VK_OEM_7);
        add(",", VK_OEM_COMMA);
        add(".", VK_OEM_PERIOD);
        add("/", VK_OEM_2);
        add("\\", VK_OEM_5);
        add("`", VK_OEM_3);
        add("ctrl", VK_LCONTROL);
        add("right ctrl", VK_RCONTROL, true);
        add("shift", VK_LSHIFT);
        add("right shift", VK_RSHIFT);
        add("alt", VK_LMENU);
        add("right alt", VK_RMENU, true);
        add("windows", VK_LWIN, true);
        add("right windows", VK_RWIN, true);
        return table;
    }();
    return keys;
}

// Names by virtual key, for the keys that one virtual key names alone.
const std::array<std::string_view, 256>& namesByVirtualKey()
{
    static const std::array<std::string_view, 256> names = [] {
        std::array<std::string_view, 256> byKey{};
        for (const NamedKey& key : namedKeys())
            if (byKey[key.stroke.virtualKey].empty())
                byKey[key.stroke.virtualKey] = key.name;
        byKey[VK_SEPARATOR] = sharedName("num decimal");  // the keypad's comma on some layouts
        byKey[VK_CANCEL] = sharedName("pause");           // ctrl+pause is "ctrl+break"
        return byKey;
    }();
    return names;
}

// The keypad key that sends `virtualKey` while Num Lock is off; empty for
// other keys.
std::string_view keypadNameOf(std::uint32_t virtualKey)
{
    switch (virtualKey) {
    case VK_INSERT: return sharedName("num 0");
    case VK_END: return sharedName("num 1");
    case VK_DOWN: return sharedName("num 2");
    case VK_NEXT: return sharedName("num 3");
    case VK_LEFT: return sharedName("num 4");
    case VK_CLEAR: return sharedName("num 5");
    case VK_RIGHT: return sharedName("num 6");
    case VK_HOME: return sharedName("num 7");
    case VK_UP: return sharedName("num 8");
    case VK_PRIOR: return sharedName("num 9");
    case VK_DELETE: return sharedName("num decimal");
    default: return {};
    }
}

// Scan codes of the keys that Windows reports by their side-neutral virtual key.
constexpr std::uint32_t right_shift_scan_code = 0x36;
// The left ctrl that Windows fakes before an AltGr press carries this bit.
constexpr std::uint32_t fake_scan_code_bit = 0x200;

}  // namespace

std::optional<KeyStroke> keyStrokeOf(std::string_view name)
{
    for (const NamedKey& key : namedKeys())
        if (key.name == name)
            return key.stroke;
    return std::nullopt;
}

std::string_view keyNameOf(std::uint32_t virtualKey, std::uint32_t scanCode, bool extended)
{
    if (virtualKey >= 256)
        return {};
    switch (virtualKey) {
    case VK_RETURN:
        return sharedName(extended ? "num enter" : "enter");
    case VK_CONTROL:
        return sharedName(extended ? "right ctrl" : "ctrl");
    case VK_MENU:
        return sharedName(extended ? "right alt" : "alt");
    case VK_SHIFT:
        return sharedName((scanCode & 0xFF) == right_shift_scan_code ? "right shift" : "shift");
    case VK_LCONTROL:
        if (scanCode & fake_scan_code_bit)
            return {};  // AltGr is "right alt" alone, as on X11
        break;
    default:
        break;
    }
    // A key of the keypad comes with its scan code and without the extended
    // flag. A program that sends a key by its virtual key alone (no scan
    // code) means the key of that name.
    if (!extended && scanCode != 0)
        if (const std::string_view keypad = keypadNameOf(virtualKey); !keypad.empty())
            return keypad;
    if (virtualKey == VK_CLEAR)
        return sharedName("num 5");
    return namesByVirtualKey()[virtualKey];
}

}  // namespace platform::win32
