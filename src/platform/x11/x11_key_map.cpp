/*
 * Translates between key names, keysyms and the key codes of one connection. Two tables are built
 * once, on first use: the keysyms of each name, and from that the reverse, which gives a keysym's
 * name and its rank there. load() looks up the first symbol of each key code in the reverse table
 * and records the code's name, the codes without symbols and the best code for each name. The
 * lookups read only these records, and bind() changes them in place until the next load() rebuilds
 * them.
 */
#include "x11/x11_key_map.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "key_names.h"
#include "x11/x11_support.h"

#include <X11/keysym.h>

namespace platform::x11 {

namespace {

const std::vector<NamedKey>& namedKeys()
{
    static const std::vector<NamedKey> keys = [] {
        std::vector<NamedKey> table;
        const auto singles = key_names::singleKeyNames();
        // The text passed in may view a loop variable or a temporary string, so the matching
        // element of singleKeyNames() is stored instead. A name added to this table must be in
        // that list too.
        auto name = [&](std::string_view text) {
            return *std::find(singles.begin(), singles.end(), text);
        };
        // Letters have consecutive keysyms: 'c' gives XK_a + 2 and XK_A + 2. The lower-case one
        // comes first and so is preferred.
        for (char c = 'a'; c <= 'z'; ++c)
            table.push_back({name(std::string_view(&c, 1)), {KeySym(XK_a + (c - 'a')), KeySym(XK_A + (c - 'a'))}});
        for (char c = '0'; c <= '9'; ++c)
            table.push_back({name(std::string_view(&c, 1)), {KeySym(XK_0 + (c - '0'))}});
        // The function keysyms are consecutive as well: f12 is XK_F1 + 11.
        for (int n = 1; n <= 24; ++n) {
            std::string text(1, 'f');
            text += std::to_string(n);
            table.push_back({name(text), {KeySym(XK_F1 + (n - 1))}});
        }
        const std::pair<std::string_view, std::vector<KeySym>> others[] = {
            {"space", {XK_space}},
            {"enter", {XK_Return}},
            {"tab", {XK_Tab, XK_ISO_Left_Tab}},
            {"backspace", {XK_BackSpace}},
            {"esc", {XK_Escape}},
            {"insert", {XK_Insert}},
            {"delete", {XK_Delete}},
            {"home", {XK_Home}},
            {"end", {XK_End}},
            {"page up", {XK_Prior}},
            {"page down", {XK_Next}},
            {"up", {XK_Up}},
            {"down", {XK_Down}},
            {"left", {XK_Left}},
            {"right", {XK_Right}},
            {"caps lock", {XK_Caps_Lock}},
            {"num lock", {XK_Num_Lock}},
            {"scroll lock", {XK_Scroll_Lock}},
            {"print screen", {XK_Print, XK_Sys_Req}},
            {"pause", {XK_Pause, XK_Break}},
            {"menu", {XK_Menu}},
            // Keypad keys carry their navigation symbol first while Num Lock
            // is off; either symbol names the key.
            {"num 0", {XK_KP_0, XK_KP_Insert}},
            {"num 1", {XK_KP_1, XK_KP_End}},
            {"num 2", {XK_KP_2, XK_KP_Down}},
            {"num 3", {XK_KP_3, XK_KP_Next}},
            {"num 4", {XK_KP_4, XK_KP_Left}},
            {"num 5", {XK_KP_5, XK_KP_Begin}},
            {"num 6", {XK_KP_6, XK_KP_Right}},
            {"num 7", {XK_KP_7, XK_KP_Home}},
            {"num 8", {XK_KP_8, XK_KP_Up}},
            {"num 9", {XK_KP_9, XK_KP_Prior}},
            {"num enter", {XK_KP_Enter}},
            // The keypad's decimal key carries KP_Delete first; some maps also
            // have a separate key with KP_Decimal alone.
            {"num decimal", {XK_KP_Delete, XK_KP_Decimal, XK_KP_Separator}},
            {"num divide", {XK_KP_Divide}},
            {"num multiply", {XK_KP_Multiply}},
            {"num subtract", {XK_KP_Subtract}},
            {"num add", {XK_KP_Add}},
            {"-", {XK_minus}},
            {"=", {XK_equal}},
            {"[", {XK_bracketleft}},
            {"]", {XK_bracketright}},
            {";", {XK_semicolon}},
            {"'", {XK_apostrophe}},
            {",", {XK_comma}},
            {".", {XK_period}},
            {"/", {XK_slash}},
            {"\\", {XK_backslash}},
            {"`", {XK_grave}},
            {"ctrl", {XK_Control_L}},
            {"right ctrl", {XK_Control_R}},
            {"shift", {XK_Shift_L}},
            {"right shift", {XK_Shift_R}},
            {"alt", {XK_Alt_L, XK_Meta_L}},
            {"right alt", {XK_Alt_R, XK_Meta_R, XK_ISO_Level3_Shift}},
            {"windows", {XK_Super_L}},
            {"right windows", {XK_Super_R}},
        };
        for (const auto& [text, keysyms] : others)
            table.push_back({name(text), keysyms});
        return table;
    }();
    return keys;
}

struct KeysymEntry {
    std::string_view name;
    std::size_t preference;  // index within the name's keysyms
};

// The rank is the position in the name's list, so XK_Break maps to "pause" with preference 1.
// emplace leaves an existing entry alone: a keysym listed under two names would keep the earlier
// one.
const std::unordered_map<KeySym, KeysymEntry>& keysymIndex()
{
    static const std::unordered_map<KeySym, KeysymEntry> index = [] {
        std::unordered_map<KeySym, KeysymEntry> map;
        for (const NamedKey& key : namedKeys())
            for (std::size_t i = 0; i < key.keysyms.size(); ++i)
                map.emplace(key.keysyms[i], KeysymEntry{key.name, i});
        return map;
    }();
    return index;
}

}  // namespace

// The pointer leads into the static table and stays valid while the program runs.
const NamedKey* namedKey(std::string_view name)
{
    for (const NamedKey& key : namedKeys())
        if (key.name == name)
            return &key;
    return nullptr;
}

void KeyMap::load(Display* display)
{
    // Cleared before the server is asked, so that a failed request leaves a map without names or
    // empty codes rather than an outdated one.
    names_.fill({});
    empty_.reset();
    best_.clear();
    int min_keycode = 0;
    int max_keycode = 0;
    XDisplayKeycodes(display, &min_keycode, &max_keycode);
    // X key codes start at 8, and the arrays end at 255. The second clamp keeps the maximum from
    // falling below the minimum, so at least one code is requested.
    min_keycode = std::clamp(min_keycode, 8, size - 1);
    max_keycode = std::clamp(max_keycode, min_keycode, size - 1);
    int per_keycode = 0;
    const XPtr<KeySym> map(
        XGetKeyboardMapping(display, KeyCode(min_keycode), max_keycode - min_keycode + 1, &per_keycode));
    if (!map || per_keycode <= 0)
        return;
    const auto& index = keysymIndex();
    for (int keycode = min_keycode; keycode <= max_keycode; ++keycode) {
        // The symbols lie in one flat array, per_keycode for each code: with a minimum of 8 and 7
        // symbols per code, those of code 10 start at index 14.
        const KeySym* syms = map.get() + std::size_t(keycode - min_keycode) * std::size_t(per_keycode);
        const KeySym* first = std::find_if(syms, syms + per_keycode, [](KeySym s) { return s != NoSymbol; });
        if (first == syms + per_keycode) {
            empty_.set(std::size_t(keycode));
            continue;
        }
        const auto found = index.find(*first);
        // A key with a symbol the table lacks stays unnamed but is not marked empty, so it is not
        // offered for a spare binding.
        if (found == index.end())
            continue;
        names_[std::size_t(keycode)] = found->second.name;
        // Codes are visited in ascending order and only a strictly smaller preference replaces an
        // entry, so the lowest code wins a tie. If code 64 carries XK_Meta_L (1) and code 204
        // XK_Alt_L (0), "alt" ends up at 204.
        auto [best, inserted] = best_.try_emplace(found->second.name, found->second.preference, keycode);
        if (!inserted && found->second.preference < best->second.first)
            best->second = {found->second.preference, keycode};
    }
}

// Zero can stand for "none" because load() records no code below 8.
int KeyMap::keycodeOf(std::string_view name) const
{
    const auto found = best_.find(name);
    return found == best_.end() ? 0 : found->second.second;
}

std::vector<int> KeyMap::emptyKeycodes() const
{
    std::vector<int> codes;
    for (int keycode = size - 1; keycode >= 8; --keycode)
        if (empty_.test(std::size_t(keycode)))
            codes.push_back(keycode);
    return codes;
}

// `keycode` must be below `size`, and the text behind `name` must outlive this map, which stores
// only the view.
void KeyMap::bind(int keycode, std::string_view name)
{
    names_[std::size_t(keycode)] = name;
    empty_.reset(std::size_t(keycode));
    // Preference 0 matches a key code that was given the name's first keysym. It replaces whatever
    // code the name had before.
    best_[name] = {0, keycode};
}

}  // namespace platform::x11
