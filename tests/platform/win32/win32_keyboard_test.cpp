// The Win32 keyboard facility: a low-level hook that observes keys without
// taking them, SendInput for sending, and the shared key names.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "key_names.h"
#include "platform.h"
#include "win32_test_support.h"

using platform::Keyboard;
using win32test::KeyEvent;
using win32test::patience;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<Keyboard> newKeyboard()
{
    auto keyboard = platform::createKeyboard();
    EXPECT_NE(keyboard, nullptr) << "no keyboard facility";
    return keyboard;
}

// Reads the next name on a thread of its own, as an assignment does.
std::future<std::optional<std::string>> readAsync(Keyboard& keyboard)
{
    // Starting a thread takes a while under Wine: wait until it runs, then
    // give the read a moment to start waiting. pressAndRead() presses again
    // should a press still come first.
    std::promise<void> running;
    auto started = running.get_future();
    auto future = std::async(std::launch::async, [&keyboard, &running] {
        running.set_value();
        return keyboard.readNextHotkey();
    });
    started.wait();
    std::this_thread::sleep_for(5ms);
    return future;
}

// Presses keys with `press` until `reader` reads a name (pressing again when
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
    reader.cancelReads();  // the caller stops at the failure
    return std::nullopt;
}

struct Counter {
    std::atomic<int> calls{0};
    Keyboard::Callback callback() { return [this] { ++calls; }; }
};

// Presses of `keys` in order, then their releases in reverse order, as
// another program would inject them.
std::vector<KeyEvent> chord(const std::vector<std::pair<unsigned, bool>>& keys)
{
    std::vector<KeyEvent> events;
    for (const auto& [key, extended] : keys)
        events.push_back({key, false, extended});
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        events.push_back({it->first, true, it->second});
    return events;
}

class Win32KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        keyboard = newKeyboard();
        ASSERT_NE(keyboard, nullptr);
    }

    // Injects a key that only the `sync` registration listens to and waits
    // for it: every key injected before has been handled.
    void settle()
    {
        const int before = sync.calls;
        if (!sync_registration)
            sync_registration = keyboard->registerHotkey("scroll lock", sync.callback());
        ASSERT_TRUE(win32test::tap(VK_SCROLL));
        ASSERT_TRUE(win32test::waitFor([&] { return sync.calls > before; }));
    }

    std::unique_ptr<Keyboard> keyboard;
    Counter sync;
    std::optional<Keyboard::Registration> sync_registration;
};

TEST_F(Win32KeyboardTest, KeyFromAnotherProgramReachesRegistrationAndFocusedWindow)
{
    win32test::WindowThread thread;
    win32test::TestWindow window(thread, win32test::windowAt(100, 100, 200, 100, "focused"));
    ASSERT_TRUE(window.activate());
    Counter f5;
    ASSERT_TRUE(keyboard->registerHotkey("f5", f5.callback()));

    ASSERT_TRUE(win32test::tap(VK_F5));

    EXPECT_TRUE(win32test::waitFor([&] { return f5.calls == 1; }));
    EXPECT_TRUE(window.waitForKeyDown(VK_F5)) << "the key was taken away from the focused window";
}

TEST_F(Win32KeyboardTest, SentKeysReachTheFocusedWindow)
{
    win32test::WindowThread thread;
    win32test::TestWindow window(thread, win32test::windowAt(100, 100, 200, 100, "focused"));
    ASSERT_TRUE(window.activate());

    EXPECT_TRUE(keyboard->sendKey("f5"));
    EXPECT_TRUE(window.waitForKeyDown(VK_F5));
    EXPECT_TRUE(keyboard->sendKey("ctrl+shift+f13"));
    EXPECT_TRUE(window.waitForKeyDown(VK_F13));
    const auto keys = window.keysDown();
    const auto f13 = std::find(keys.begin(), keys.end(), unsigned(VK_F13));
    ASSERT_GE(f13 - keys.begin(), 2);
    EXPECT_EQ(*(f13 - 2), unsigned(VK_CONTROL)) << "the modifiers go down first, in their order";
    EXPECT_EQ(*(f13 - 1), unsigned(VK_SHIFT));
}

TEST_F(Win32KeyboardTest, RefusesNamesItCannotParse)
{
    Counter counter;
    for (const char* name : {"", "F1", "shift+ctrl+a", "a+b", "ctrl+", "+", "num10", "ctrl+ctrl"})
        EXPECT_FALSE(keyboard->registerHotkey(name, counter.callback())) << name;
    for (const char* name : {"", "F1", "shift+ctrl+a", "banana"})
        EXPECT_FALSE(keyboard->sendKey(name)) << name;
}

TEST_F(Win32KeyboardTest, RemovedRegistrationIsNoLongerCalled)
{
    Counter f9;
    const auto registration = keyboard->registerHotkey("f9", f9.callback());
    ASSERT_TRUE(registration);
    EXPECT_TRUE(keyboard->removeHotkey(*registration));
    EXPECT_FALSE(keyboard->removeHotkey(*registration));
    EXPECT_FALSE(keyboard->removeHotkey(*registration + 1000));

    ASSERT_TRUE(win32test::tap(VK_F9));
    settle();
    EXPECT_EQ(f9.calls, 0);
}

TEST_F(Win32KeyboardTest, HeldKeyRepeatingFiresOnce)
{
    Counter f7;
    ASSERT_TRUE(keyboard->registerHotkey("f7", f7.callback()));
    ASSERT_TRUE(win32test::inject({{VK_F7}}));
    // While f7 is held, its repeated presses are neither read nor fired.
    const auto got = pressAndRead(*keyboard, [] { EXPECT_TRUE(win32test::inject({{VK_F7}, {VK_F8}, {VK_F8, true}})); });
    ASSERT_TRUE(win32test::inject({{VK_F7, true}}));
    EXPECT_EQ(got.value_or(""), "f8");
    settle();
    EXPECT_EQ(f7.calls, 1);
}

// Both facilities of this test are "another program" for each other: what
// one sends, the other reads. Names written on Linux are names here too.
TEST(Win32KeyboardNames, EveryNameSurvivesSendingReadingAndANewFacility)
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

TEST(Win32KeyboardNames, KeysInjectedByAnotherProgramReadAsTheirNames)
{
    auto reader = newKeyboard();
    ASSERT_TRUE(reader);
    for (const auto& key : win32test::windowsKeyNames()) {
        const auto got = pressAndRead(*reader, [&] { EXPECT_TRUE(win32test::tap(key.virtualKey, key.extended)); });
        ASSERT_TRUE(got) << key.name;
        EXPECT_EQ(*got, key.name);
    }
}

struct CombinationCase {
    const char* pressed;  // what the user presses, for the messages
    std::vector<KeyEvent> events;
    const char* read;  // the name read
};

TEST(Win32KeyboardNames, CombinationsAndModifiersAloneReadAsCombinedNames)
{
    const CombinationCase cases[] = {
        {"ctrl+shift+F1", chord({{VK_LCONTROL, false}, {VK_LSHIFT, false}, {VK_F1, false}}), "ctrl+shift+f1"},
        // The order of pressing does not matter.
        {"shift+ctrl+F1", chord({{VK_LSHIFT, false}, {VK_LCONTROL, false}, {VK_F1, false}}), "ctrl+shift+f1"},
        {"windows+alt+page up", chord({{VK_LWIN, true}, {VK_LMENU, false}, {VK_PRIOR, true}}), "alt+windows+page up"},
        {"ctrl+keypad enter", chord({{VK_LCONTROL, false}, {VK_RETURN, true}}), "ctrl+num enter"},
        {"shift alone", chord({{VK_LSHIFT, false}}), "shift"},
        {"ctrl+shift alone", chord({{VK_LCONTROL, false}, {VK_LSHIFT, false}}), "ctrl+shift"},
        {"shift+ctrl alone", chord({{VK_LSHIFT, false}, {VK_LCONTROL, false}}), "ctrl+shift"},
        // AltGr: Windows puts a left ctrl with a fake scan code in front.
        {"AltGr",
         {{VK_LCONTROL, false, false, 0x21D}, {VK_RMENU, false, true}, {VK_RMENU, true, true},
          {VK_LCONTROL, true, false, 0x21D}},
         "right alt"},
        // Num Lock off: the keypad's 7 is home without the extended flag.
        {"keypad 7, Num Lock off", {{VK_HOME, false, false, 0x47}, {VK_HOME, true, false, 0x47}}, "num 7"},
    };
    auto reader = newKeyboard();
    ASSERT_TRUE(reader);
    for (const auto& c : cases) {
        const auto got = pressAndRead(*reader, [&] { EXPECT_TRUE(win32test::inject(c.events)) << c.pressed; });
        ASSERT_TRUE(got) << c.pressed;
        EXPECT_EQ(*got, c.read) << c.pressed;
    }
}

TEST_F(Win32KeyboardTest, CombinationRegistrationFiresOnlyWithItsModifiers)
{
    Counter combination;
    Counter single;
    Counter chordCounter;
    ASSERT_TRUE(keyboard->registerHotkey("ctrl+shift+f1", combination.callback()));
    ASSERT_TRUE(keyboard->registerHotkey("f1", single.callback()));
    ASSERT_TRUE(keyboard->registerHotkey("ctrl+shift", chordCounter.callback()));

    ASSERT_TRUE(win32test::tap(VK_F1));
    settle();
    EXPECT_EQ(combination.calls, 0);
    EXPECT_EQ(single.calls, 1);
    EXPECT_EQ(chordCounter.calls, 0);

    ASSERT_TRUE(win32test::inject(chord({{VK_LCONTROL, false}, {VK_F1, false}})));
    settle();
    EXPECT_EQ(combination.calls, 0);

    ASSERT_TRUE(win32test::inject(chord({{VK_LCONTROL, false}, {VK_LSHIFT, false}, {VK_F1, false}})));
    settle();
    EXPECT_EQ(combination.calls, 1);
    EXPECT_EQ(single.calls, 3) << "a single key fires whatever modifiers are held";
    EXPECT_EQ(chordCounter.calls, 1);
}

TEST_F(Win32KeyboardTest, OwnKeysNeverReachRegistrationsButOthersDo)
{
    Counter f6;
    ASSERT_TRUE(keyboard->registerHotkey("f6", f6.callback()));

    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(keyboard->sendKey("f6"));
    ASSERT_TRUE(keyboard->sendKey("ctrl+f6"));
    settle();
    EXPECT_EQ(f6.calls, 0);

    // Another program's press of the same key right after ours is reported,
    // injected like ours, with or without a mark of its own.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(keyboard->sendKey("f6"));
        ASSERT_TRUE(win32test::tap(VK_F6));
        ASSERT_TRUE(win32test::inject({{VK_F6}, {VK_F6, true}}, 0x12345678));
    }
    settle();
    EXPECT_EQ(f6.calls, 10);
}

TEST_F(Win32KeyboardTest, OwnKeysAreNotRead)
{
    const auto got = pressAndRead(*keyboard, [&] {
        for (int i = 0; i < 20; ++i)
            EXPECT_TRUE(keyboard->sendKey("f6"));
        EXPECT_TRUE(keyboard->sendKey("ctrl+shift+f7"));
        EXPECT_TRUE(keyboard->sendKey("shift"));
        EXPECT_TRUE(win32test::tap(VK_F8));
    });
    EXPECT_EQ(got.value_or(""), "f8");
}

TEST_F(Win32KeyboardTest, CancelledReadsEndAtOnceAndStayEnded)
{
    auto read = readAsync(*keyboard);
    keyboard->cancelReads();
    ASSERT_EQ(read.wait_for(patience), std::future_status::ready);  // a hang here ends in CTest's timeout
    EXPECT_EQ(read.get(), std::nullopt);
    EXPECT_EQ(keyboard->readNextHotkey(), std::nullopt);
}

}  // namespace
