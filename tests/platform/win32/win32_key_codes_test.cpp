// The shared key names as virtual keys, and back, as the hook reports keys.
#include <gtest/gtest.h>

#include "key_names.h"
#include "win32/win32_key_codes.h"
#include "win32_test_support.h"

using platform::win32::keyNameOf;
using platform::win32::keyStrokeOf;

namespace {

TEST(Win32KeyCodes, EveryNameIsTheWindowsKeyOfThatName)
{
    const auto& table = win32test::windowsKeyNames();
    ASSERT_EQ(table.size(), platform::key_names::singleKeyNames().size());
    for (const auto& key : table) {
        SCOPED_TRACE(key.name);
        ASSERT_TRUE(platform::key_names::isSingleKeyName(key.name));
        const auto stroke = keyStrokeOf(key.name);
        ASSERT_TRUE(stroke);
        EXPECT_EQ(stroke->virtualKey, key.virtualKey);
        EXPECT_EQ(stroke->extended, key.extended);
        // As the hook reports it: with the key's scan code.
        EXPECT_EQ(keyNameOf(key.virtualKey, MapVirtualKeyW(key.virtualKey, MAPVK_VK_TO_VSC), key.extended), key.name);
    }
}

TEST(Win32KeyCodes, TextsThatAreNoSingleKeyHaveNoStroke)
{
    for (const char* text : {"", "F1", "ctrl+a", "num10", "banana", " a"})
        EXPECT_FALSE(keyStrokeOf(text)) << '"' << text << '"';
}

struct HookCase {
    unsigned virtualKey;
    unsigned scanCode;
    bool extended;
    const char* name;  // "" for no key of the table
};

TEST(Win32KeyCodes, KeysAsTheHookReportsThem)
{
    const HookCase cases[] = {
        // The keypad with Num Lock off sends the editing keys' virtual keys
        // without the extended flag.
        {VK_INSERT, 0x52, false, "num 0"}, {VK_END, 0x4F, false, "num 1"}, {VK_DOWN, 0x50, false, "num 2"},
        {VK_NEXT, 0x51, false, "num 3"}, {VK_LEFT, 0x4B, false, "num 4"}, {VK_CLEAR, 0x4C, false, "num 5"},
        {VK_RIGHT, 0x4D, false, "num 6"}, {VK_HOME, 0x47, false, "num 7"}, {VK_UP, 0x48, false, "num 8"},
        {VK_PRIOR, 0x49, false, "num 9"}, {VK_DELETE, 0x53, false, "num decimal"},
        {VK_HOME, 0x47, true, "home"}, {VK_DELETE, 0x53, true, "delete"},
        // A program that names a key by its virtual key alone means that key.
        {VK_HOME, 0, false, "home"}, {VK_DELETE, 0, false, "delete"},
        // Side-neutral modifiers, as some programs send them.
        {VK_SHIFT, 0x2A, false, "shift"}, {VK_SHIFT, 0x36, false, "right shift"},
        {VK_CONTROL, 0x1D, false, "ctrl"}, {VK_CONTROL, 0x1D, true, "right ctrl"},
        {VK_MENU, 0x38, false, "alt"}, {VK_MENU, 0x38, true, "right alt"},
        // The left ctrl that Windows fakes in front of AltGr is no key.
        {VK_LCONTROL, 0x21D, false, ""}, {VK_LCONTROL, 0x1D, false, "ctrl"},
        {VK_RETURN, 0x1C, false, "enter"}, {VK_RETURN, 0x1C, true, "num enter"},
        {VK_CANCEL, 0x46, true, "pause"},  // ctrl+pause
        {VK_SEPARATOR, 0x53, false, "num decimal"},
        {VK_VOLUME_UP, 0x30, true, ""}, {VK_LBUTTON, 0, false, ""}, {0x1FF, 0, false, ""},
    };
    for (const HookCase& c : cases)
        EXPECT_EQ(keyNameOf(c.virtualKey, c.scanCode, c.extended), c.name)
            << "virtual key " << c.virtualKey << ", scan code " << c.scanCode << (c.extended ? ", extended" : "");
}

}  // namespace
