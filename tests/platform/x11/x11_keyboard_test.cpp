// The X11 keyboard facility against a real X server, window manager, xdotool
// and xinput.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <future>
#include <map>

#include "key_names.h"
#include "platform.h"
#include "x11_test_clients.h"

using namespace keyboard_test;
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

std::unique_ptr<Keyboard> newKeyboard()
{
    auto keyboard = platform::createKeyboard();
    EXPECT_NE(keyboard, nullptr) << "no keyboard facility on the test display";
    return keyboard;
}

// Reads the next name on a thread of its own, as an assignment does.
std::future<std::optional<std::string>> readAsync(Keyboard& keyboard)
{
    auto future = std::async(std::launch::async, [&keyboard] { return keyboard.readNextHotkey(); });
    // Give the read a moment to start waiting; pressAndRead() presses again
    // should a press still come first.
    std::this_thread::sleep_for(5ms);
    return future;
}

// Presses a key with `press` until `reader` reads a name (pressing again when
// the first press came before the read began) and returns that name.
std::optional<std::string> pressAndRead(Keyboard& reader, const std::function<void()>& press)
{
    auto future = readAsync(reader);
    const auto end = std::chrono::steady_clock::now() + patience;
    do {
        press();
        if (future.wait_for(2s) == std::future_status::ready)
            return future.get();
    } while (std::chrono::steady_clock::now() < end);
    // Ends this reader's reads for good: the caller stops at the failure.
    reader.cancelReads();
    return std::nullopt;
}

struct Counter {
    std::atomic<int> calls{0};
    Keyboard::Callback callback() { return [this] { ++calls; }; }
};

class X11KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        keyboard = newKeyboard();
        ASSERT_NE(keyboard, nullptr);
    }

    // Presses a key that only the `sync` registration listens to and waits for
    // it, so that every press made before has been handled.
    void settle()
    {
        const int before = sync.calls;
        if (!sync_registration)
            sync_registration = keyboard->registerHotkey("scroll lock", sync.callback());
        ASSERT_TRUE(run("xdotool key Scroll_Lock"));
        ASSERT_TRUE(waitUntil([&] { return sync.calls > before; }));
    }

    std::unique_ptr<Keyboard> keyboard;
    Counter sync;
    std::optional<Keyboard::Registration> sync_registration;
};

TEST_F(X11KeyboardTest, KeyFromAnotherProgramReachesRegistrationAndFocusedWindow)
{
    FocusedWindow window;
    ASSERT_TRUE(window.hasFocus());
    Counter f5;
    ASSERT_TRUE(keyboard->registerHotkey("f5", f5.callback()));

    ASSERT_TRUE(run("xdotool key F5"));

    EXPECT_TRUE(waitUntil([&] { return f5.calls == 1; }));
    EXPECT_TRUE(window.waitForPress(XK_F5)) << "the key was taken away from the focused window";
}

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

TEST_F(X11KeyboardTest, RefusesNamesItCannotParse)
{
    Counter counter;
    for (const char* name : {"", "F1", "shift+ctrl+a", "a+b", "ctrl+", "+", "num10", "ctrl+ctrl"})
        EXPECT_FALSE(keyboard->registerHotkey(name, counter.callback())) << name;
    for (const char* name : {"", "F1", "shift+ctrl+a", "banana"})
        EXPECT_FALSE(keyboard->sendKey(name)) << name;
}

TEST_F(X11KeyboardTest, RemovedRegistrationIsNoLongerCalled)
{
    Counter f9;
    const auto registration = keyboard->registerHotkey("f9", f9.callback());
    ASSERT_TRUE(registration);
    EXPECT_TRUE(keyboard->removeHotkey(*registration));
    EXPECT_FALSE(keyboard->removeHotkey(*registration));
    EXPECT_FALSE(keyboard->removeHotkey(*registration + 1000));

    ASSERT_TRUE(run("xdotool key F9"));
    settle();
    EXPECT_EQ(f9.calls, 0);
}

// Both facilities of this test are "another program" for each other: what
// one sends, the other reads.
TEST(X11KeyboardNames, EveryNameSurvivesSendingReadingAndANewFacility)
{
    std::vector<std::string> names(platform::key_names::singleKeyNames().begin(),
                                   platform::key_names::singleKeyNames().end());
    for (const char* combination : {"ctrl+shift+f1", "right ctrl+a", "right shift+alt+num 5", "windows+space",
                                    "ctrl+alt+delete", "ctrl+shift", "right alt+right windows"})
        names.emplace_back(combination);

    std::vector<std::string> read;
    {
        auto sender = newKeyboard();
        auto reader = newKeyboard();
        ASSERT_TRUE(sender && reader);
        for (const std::string& name : names) {
            const auto got = pressAndRead(*reader, [&] { EXPECT_TRUE(sender->sendKey(name)) << name; });
            ASSERT_TRUE(got) << name;
            EXPECT_EQ(*got, name);
            read.push_back(got.value_or(""));
        }
    }
    // After a restart the names read before still send the same keys.
    auto sender = newKeyboard();
    auto reader = newKeyboard();
    ASSERT_TRUE(sender && reader);
    for (const std::string& name : read) {
        const auto got = pressAndRead(*reader, [&] { EXPECT_TRUE(sender->sendKey(name)) << name; });
        ASSERT_TRUE(got) << name;
        EXPECT_EQ(*got, name);
    }
}

TEST(X11KeyboardNames, KeysPressedByXdotoolReadAsTheirNames)
{
    // xdotool binds a key that the map lacks to a spare key code for each
    // press and undoes that within milliseconds, too soon for any other client
    // to read the binding for sure. So the map gets F13 to F24 for this test.
    std::vector<KeySym> function_keys;
    for (KeySym keysym = XK_F13; keysym <= XK_F24; ++keysym)
        function_keys.push_back(keysym);
    ExtraKeys extra_keys(function_keys);

    auto reader = newKeyboard();
    ASSERT_TRUE(reader);
    ASSERT_EQ(xdotoolNames().size(), platform::key_names::singleKeyNames().size());
    for (const auto& [name, keysym] : xdotoolNames()) {
        const bool right_modifier = name.starts_with("right ");
        const auto got = pressAndRead(*reader, [&] {
            if (right_modifier)
                EXPECT_TRUE(pressAlone(XStringToKeysym(keysym.c_str()))) << keysym;
            else
                EXPECT_TRUE(run("xdotool key " + keysym)) << keysym;
        });
        ASSERT_TRUE(got) << "xdotool key " << keysym;
        EXPECT_EQ(*got, name) << "xdotool key " << keysym;
    }
}

struct CombinationCase {
    const char* xdotool;   // what the user presses
    const char* read;      // the name read
};

TEST(X11KeyboardNames, CombinationsAndModifiersAloneReadAsCombinedNames)
{
    const CombinationCase cases[] = {
        {"ctrl+shift+F1", "ctrl+shift+f1"},
        {"shift+ctrl+F1", "ctrl+shift+f1"},  // the order of pressing does not matter
        {"super+alt+Prior", "alt+windows+page up"},
        {"ctrl+KP_Enter", "ctrl+num enter"},
        {"Shift_L", "shift"},
        {"Control_R", "ctrl+right ctrl"},  // xdotool presses both ctrl keys
        {"ctrl+shift", "ctrl+shift"},
        {"shift+ctrl", "ctrl+shift"},
    };
    auto reader = newKeyboard();
    ASSERT_TRUE(reader);
    for (const auto& c : cases) {
        const auto got = pressAndRead(*reader, [&] { EXPECT_TRUE(run(std::string("xdotool key ") + c.xdotool)); });
        ASSERT_TRUE(got) << "xdotool key " << c.xdotool;
        EXPECT_EQ(*got, c.read) << "xdotool key " << c.xdotool;
    }
}

TEST_F(X11KeyboardTest, CombinationRegistrationFiresOnlyWithItsModifiers)
{
    Counter combination;
    Counter single;
    Counter chord;
    ASSERT_TRUE(keyboard->registerHotkey("ctrl+shift+f1", combination.callback()));
    ASSERT_TRUE(keyboard->registerHotkey("f1", single.callback()));
    ASSERT_TRUE(keyboard->registerHotkey("ctrl+shift", chord.callback()));

    ASSERT_TRUE(run("xdotool key F1"));
    settle();
    EXPECT_EQ(combination.calls, 0);
    EXPECT_EQ(single.calls, 1);
    EXPECT_EQ(chord.calls, 0);

    ASSERT_TRUE(run("xdotool key ctrl+F1"));
    settle();
    EXPECT_EQ(combination.calls, 0);

    ASSERT_TRUE(run("xdotool key ctrl+shift+F1"));
    settle();
    EXPECT_EQ(combination.calls, 1);
    EXPECT_EQ(single.calls, 3) << "a single key fires whatever modifiers are held";
    EXPECT_EQ(chord.calls, 1);
}

TEST_F(X11KeyboardTest, OwnKeysNeverReachRegistrationsButOthersDo)
{
    Counter f6;
    ASSERT_TRUE(keyboard->registerHotkey("f6", f6.callback()));

    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(keyboard->sendKey("f6"));
    ASSERT_TRUE(keyboard->sendKey("ctrl+f6"));
    settle();
    EXPECT_EQ(f6.calls, 0);

    // Another program's press of the same key right after ours is reported.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(keyboard->sendKey("f6"));
        ASSERT_TRUE(run("xdotool key F6"));
    }
    settle();
    EXPECT_EQ(f6.calls, 5);
}

TEST_F(X11KeyboardTest, OwnKeysAreNotRead)
{
    auto read = readAsync(*keyboard);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(keyboard->sendKey("f6"));
    ASSERT_TRUE(keyboard->sendKey("ctrl+shift+f7"));
    ASSERT_TRUE(keyboard->sendKey("shift"));
    ASSERT_TRUE(run("xdotool key F8"));
    ASSERT_EQ(read.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(read.get().value_or(""), "f8");
}

TEST_F(X11KeyboardTest, CancelledReadsEndAtOnceAndStayEnded)
{
    auto read = readAsync(*keyboard);
    keyboard->cancelReads();
    ASSERT_EQ(read.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(read.get(), std::nullopt);
    EXPECT_EQ(keyboard->readNextHotkey(), std::nullopt);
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
