// The X11 keyboard facility against a real X server, window manager, xdotool
// and xinput: the keyboard contract with xdotool and XTest as the other
// programs, and what only X11 has (raw events that other clients see, spare
// key codes for keys the map lacks, xdotool's way with right modifiers).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <future>
#include <map>

#include "key_names.h"
#include "keyboard_contract.h"
#include "platform.h"
#include "x11_test_clients.h"

using namespace keyboard_test;
using contract::newKeyboard;
using contract::pressAndRead;
using platform::Keyboard;

namespace {

// Every key name with the keysym by which xdotool presses that key. Written
// out here rather than taken from the facility, so that the facility's own
// table is checked against the X keysym names. xdotool presses the left
// modifier together with a right one, so the right modifiers are pressed
// alone through XTest.
const std::vector<std::pair<std::string, std::string>>& xdotoolNames()
{
    static const std::vector<std::pair<std::string, std::string>> table = [] {
        std::vector<std::pair<std::string, std::string>> t;
        for (char c = 'a'; c <= 'z'; ++c)
            t.emplace_back(std::string(1, c), std::string(1, c));
        for (char c = '0'; c <= '9'; ++c)
            t.emplace_back(std::string(1, c), std::string(1, c));
        for (int n = 1; n <= 24; ++n)
            t.emplace_back(std::string(1, 'f') += std::to_string(n), std::string(1, 'F') += std::to_string(n));
        const std::pair<const char*, const char*> others[] = {
            {"space", "space"}, {"enter", "Return"}, {"tab", "Tab"}, {"backspace", "BackSpace"},
            {"esc", "Escape"}, {"insert", "Insert"}, {"delete", "Delete"}, {"home", "Home"}, {"end", "End"},
            {"page up", "Prior"}, {"page down", "Next"}, {"up", "Up"}, {"down", "Down"}, {"left", "Left"},
            {"right", "Right"}, {"caps lock", "Caps_Lock"}, {"num lock", "Num_Lock"},
            {"scroll lock", "Scroll_Lock"}, {"print screen", "Print"}, {"pause", "Pause"}, {"menu", "Menu"},
            {"num 0", "KP_Insert"}, {"num 1", "KP_End"}, {"num 2", "KP_Down"}, {"num 3", "KP_Next"},
            {"num 4", "KP_Left"}, {"num 5", "KP_Begin"}, {"num 6", "KP_Right"}, {"num 7", "KP_Home"},
            {"num 8", "KP_Up"}, {"num 9", "KP_Prior"}, {"num enter", "KP_Enter"}, {"num decimal", "KP_Delete"},
            {"num divide", "KP_Divide"}, {"num multiply", "KP_Multiply"}, {"num subtract", "KP_Subtract"},
            {"num add", "KP_Add"}, {"-", "minus"}, {"=", "equal"}, {"[", "bracketleft"}, {"]", "bracketright"},
            {";", "semicolon"}, {"'", "apostrophe"}, {",", "comma"}, {".", "period"}, {"/", "slash"},
            {"\\", "backslash"}, {"`", "grave"}, {"ctrl", "Control_L"}, {"right ctrl", "Control_R"},
            {"shift", "Shift_L"}, {"right shift", "Shift_R"}, {"alt", "Alt_L"}, {"right alt", "Alt_R"},
            {"windows", "Super_L"}, {"right windows", "Super_R"},
        };
        for (const auto& [name, keysym] : others)
            t.emplace_back(name, keysym);
        return t;
    }();
    return table;
}

// The keysym of a single-key name in xdotool's spelling; empty for none.
std::string keysymOf(const std::string& name)
{
    for (const auto& [known, keysym] : xdotoolNames())
        if (known == name)
            return keysym;
    return {};
}

class X11FocusedWindow final : public contract::FocusedWindow {
public:
    bool hasFocus() const { return window_.hasFocus(); }
    bool waitForPress(const std::string& keyName) override
    {
        const std::string keysym = keysymOf(keyName);
        return !keysym.empty() && window_.waitForPress(XStringToKeysym(keysym.c_str()));
    }

private:
    keyboard_test::FocusedWindow window_;
};

// The other programs: xdotool, and XTest for a right modifier alone (xdotool
// presses the left one with it).
class X11KeyboardDriver final : public contract::KeyboardDriver {
public:
    bool press(const std::vector<std::string>& keys) override
    {
        std::string joined;
        for (const std::string& key : keys) {
            const std::string keysym = keysymOf(key);
            if (keysym.empty())
                return false;
            joined += (joined.empty() ? "" : "+") + keysym;
        }
        if (keys.size() == 1 && keys.front().starts_with("right "))
            return pressAlone(XStringToKeysym(joined.c_str()));
        return run("xdotool key " + joined);
    }

    std::unique_ptr<contract::FocusedWindow> focusedWindow() override
    {
        auto window = std::make_unique<X11FocusedWindow>();
        if (!window->hasFocus())
            return nullptr;
        return window;
    }

    // xdotool binds a key that the map lacks to a spare key code for each
    // press and undoes that within milliseconds, too soon for any other
    // client to read the binding for sure. So the map gets F13 to F24.
    std::shared_ptr<void> everyKeyPressable() override
    {
        std::vector<KeySym> function_keys;
        for (KeySym keysym = XK_F13; keysym <= XK_F24; ++keysym)
            function_keys.push_back(keysym);
        return std::make_shared<ExtraKeys>(function_keys);
    }
};

}  // namespace

namespace contract {

INSTANTIATE_TEST_SUITE_P(X11, KeyboardContract,
                         ::testing::Values(KeyboardBackend{"X11", [] { return std::make_unique<X11KeyboardDriver>(); }}),
                         backendName<KeyboardDriver>);

}  // namespace contract

namespace {

class X11KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        keyboard = newKeyboard();
        ASSERT_NE(keyboard, nullptr);
    }

    std::unique_ptr<Keyboard> keyboard;
};

// What the contract leaves out: the raw events that other clients listen to,
// and a key that the map lacks, bound to a spare key code for the moment.
TEST_F(X11KeyboardTest, SentKeyReachesOtherClients)
{
    XinputListener xinput;
    const int f5 = keycodeOf(XK_F5);
    // xinput prints nothing until it listens, so send until it has seen one.
    EXPECT_TRUE(waitUntil([&] {
        EXPECT_TRUE(keyboard->sendKey("f5"));
        const auto seen = xinput.rawPresses();
        return std::find(seen.begin(), seen.end(), f5) != seen.end();
    }));

    // After xinput, whose window would take the focus.
    FocusedWindow window;
    ASSERT_TRUE(window.hasFocus());
    EXPECT_TRUE(keyboard->sendKey("f5"));
    EXPECT_TRUE(window.waitForPress(XK_F5));

    // A key that the map lacks is bound to a spare key code for the moment.
    ASSERT_EQ(keycodeOf(XK_F13), 0) << "the test display's map has F13 after all";
    EXPECT_TRUE(keyboard->sendKey("f13"));
    EXPECT_TRUE(window.waitForPress(XK_F13));
}

// xdotool presses both ctrl keys for a right ctrl: the facility reads what
// was pressed.
TEST(X11KeyboardNames, XdotoolsRightCtrlReadsAsBothCtrlKeys)
{
    auto reader = newKeyboard();
    ASSERT_TRUE(reader);
    const auto got = pressAndRead(*reader, [&] { EXPECT_TRUE(run("xdotool key Control_R")); });
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "ctrl+right ctrl");
}

// The driver's table, which the contract presses every key by, names every
// key once.
TEST(X11KeyboardNames, XdotoolTableHasEveryName)
{
    ASSERT_EQ(xdotoolNames().size(), platform::key_names::singleKeyNames().size());
    for (const std::string_view name : platform::key_names::singleKeyNames())
        EXPECT_FALSE(keysymOf(std::string(name)).empty()) << name;
}

TEST(X11KeyboardSpareKeycodes, BindingsAreUndoneAfterAMomentAndOnDestruction)
{
    const auto empty_before = emptyKeycodes();
    {
        auto keyboard = newKeyboard();
        ASSERT_TRUE(keyboard);
        ASSERT_TRUE(keyboard->sendKey("f20"));
        EXPECT_NE(emptyKeycodes(), empty_before);
        EXPECT_TRUE(waitUntil([&] { return emptyKeycodes() == empty_before; }));

        ASSERT_TRUE(keyboard->sendKey("f21"));
        ASSERT_TRUE(keyboard->sendKey("f22"));
    }
    EXPECT_EQ(emptyKeycodes(), empty_before);
}

}  // namespace
