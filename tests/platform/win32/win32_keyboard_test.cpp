// The Win32 keyboard facility: a low-level hook that observes keys without
// taking them, SendInput for sending, and the shared key names. The keyboard
// contract runs here with SendInput as the other programs; what only Windows
// has (repeats injected as presses, marks of other programs, AltGr, the
// keypad without Num Lock, the order of a sent combination) is tested below.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "key_names.h"
#include "keyboard_contract.h"
#include "platform.h"
#include "win32_test_support.h"

using contract::Counter;
using contract::newKeyboard;
using contract::pressAndRead;
using platform::Keyboard;
using win32test::KeyEvent;
using win32test::patience;
using namespace std::chrono_literals;

namespace {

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

// A single-key name's virtual key and extended flag; nullptr for none.
const win32test::NamedVirtualKey* virtualKeyOf(const std::string& name)
{
    for (const auto& key : win32test::windowsKeyNames())
        if (key.name == name)
            return &key;
    return nullptr;
}

class Win32FocusedWindow final : public contract::FocusedWindow {
public:
    Win32FocusedWindow() : window_(thread_, win32test::windowAt(100, 100, 200, 100, "focused")) {}
    bool activate() { return window_.activate(); }
    bool waitForPress(const std::string& keyName) override
    {
        const auto* key = virtualKeyOf(keyName);
        return key != nullptr && window_.waitForKeyDown(key->virtualKey);
    }

private:
    win32test::WindowThread thread_;
    win32test::TestWindow window_;
};

// The other programs: SendInput without a mark.
class Win32KeyboardDriver final : public contract::KeyboardDriver {
public:
    bool press(const std::vector<std::string>& keys) override
    {
        std::vector<std::pair<unsigned, bool>> codes;
        for (const std::string& name : keys) {
            const auto* key = virtualKeyOf(name);
            if (key == nullptr)
                return false;
            codes.emplace_back(key->virtualKey, key->extended);
        }
        return win32test::inject(chord(codes));
    }

    std::unique_ptr<contract::FocusedWindow> focusedWindow() override
    {
        auto window = std::make_unique<Win32FocusedWindow>();
        if (!window->activate())
            return nullptr;
        return window;
    }
};

}  // namespace

namespace contract {

INSTANTIATE_TEST_SUITE_P(Win32, KeyboardContract,
                         ::testing::Values(KeyboardBackend{"Win32", [] { return std::make_unique<Win32KeyboardDriver>(); }}),
                         backendName<KeyboardDriver>);

}  // namespace contract

namespace {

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

TEST_F(Win32KeyboardTest, SentCombinationPressesTheModifiersFirstInTheirOrder)
{
    win32test::WindowThread thread;
    win32test::TestWindow window(thread, win32test::windowAt(100, 100, 200, 100, "focused"));
    ASSERT_TRUE(window.activate());

    EXPECT_TRUE(keyboard->sendKey("ctrl+shift+f13"));
    EXPECT_TRUE(window.waitForKeyDown(VK_F13));
    const auto keys = window.keysDown();
    const auto f13 = std::find(keys.begin(), keys.end(), unsigned(VK_F13));
    ASSERT_GE(f13 - keys.begin(), 2);
    EXPECT_EQ(*(f13 - 2), unsigned(VK_CONTROL)) << "the modifiers go down first, in their order";
    EXPECT_EQ(*(f13 - 1), unsigned(VK_SHIFT));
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

struct CombinationCase {
    const char* pressed;  // what the user presses, for the messages
    std::vector<KeyEvent> events;
    const char* read;  // the name read
};

// What Windows injects for some keys: read as the keys the user pressed.
TEST(Win32KeyboardNames, SystemSpecificPressesReadAsTheirKeys)
{
    const CombinationCase cases[] = {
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

// Another program's keys that carry a mark of their own (not ours) count.
TEST_F(Win32KeyboardTest, KeysMarkedByAnotherProgramReachRegistrations)
{
    Counter f6;
    ASSERT_TRUE(keyboard->registerHotkey("f6", f6.callback()));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(keyboard->sendKey("f6"));
        ASSERT_TRUE(win32test::inject({{VK_F6}, {VK_F6, true}}, 0x12345678));
    }
    settle();
    EXPECT_EQ(f6.calls, 5);
}

}  // namespace
