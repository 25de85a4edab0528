/*
 * Drives a platform::Keyboard through a driver that plays the other programs, and checks hotkey
 * callbacks, sent keys and names read back. Two helpers carry the timing. pressAndRead() repeats a
 * press until a read on another thread yields a name. settle() presses scroll lock and waits for
 * its callback, so that a count which must not have grown can be checked without a fixed delay.
 * SetUp() gives each test a driver and a keyboard, and one test drops that keyboard for pairs of
 * its own.
 */
#include "keyboard_contract.h"

#include <thread>

#include "key_names.h"

namespace contract {

using platform::Keyboard;

std::unique_ptr<Keyboard> newKeyboard()
{
    auto keyboard = platform::createKeyboard();
    // EXPECT rather than ASSERT, because ASSERT can only stand in a function returning void. A
    // null keyboard is therefore still returned, and callers check it before use.
    EXPECT_NE(keyboard, nullptr) << "no keyboard facility";
    return keyboard;
}

std::future<std::optional<std::string>> readAsync(Keyboard& keyboard)
{
    // Starting a thread may take a while (Wine): wait until it runs, then
    // give the read a moment to start waiting. pressAndRead() presses again
    // should a press still come first.
    std::promise<void> running;
    auto started = running.get_future();
    // std::launch::async matters: a deferred task would not start before get(), and started.wait()
    // below would never return. The destructor of the returned future also waits for the thread,
    // so a read that never ends blocks whoever drops the future.
    auto future = std::async(std::launch::async, [&keyboard, &running] {
        running.set_value();
        return keyboard.readNextHotkey();
    });
    started.wait();
    std::this_thread::sleep_for(5ms);
    return future;
}

std::optional<std::string> pressAndRead(Keyboard& reader, const std::function<void()>& press)
{
    auto future = readAsync(reader);
    const auto end = std::chrono::steady_clock::now() + patience;
    // Presses at least once, then every two seconds while nothing has been read, so `press` must
    // bear being called again. The deadline is only looked at between tries, so the last try may
    // run past `patience`.
    do {
        press();
        if (future.wait_for(2s) == std::future_status::ready)
            return future.get();
    } while (std::chrono::steady_clock::now() < end);
    // Without this the return would hang: destroying `future` waits for the reading thread. Later
    // reads on this reader end empty as well, so it is of no further use for reading.
    reader.cancelReads();  // the caller stops at the failure
    return std::nullopt;
}

void KeyboardContract::SetUp()
{
    // A fatal failure in SetUp() keeps the test body from running, so the tests use driver and
    // keyboard without checking them.
    driver = GetParam().makeDriver();
    ASSERT_NE(driver, nullptr);
    keyboard = newKeyboard();
    ASSERT_NE(keyboard, nullptr);
}

void KeyboardContract::settle()
{
    // Taken before the press, so that a quick callback is not missed. The registration stays for
    // the whole test and the count keeps growing: a second call starts at 1 and waits for 2.
    const int before = sync_calls_;
    if (!sync_registration_)
        sync_registration_ = keyboard->registerHotkey("scroll lock", [this] { ++sync_calls_; });
    // A failure here leaves settle() only; the calling test still goes on to its own checks.
    ASSERT_TRUE(driver->press({"scroll lock"}));
    ASSERT_TRUE(waitUntil([&] { return sync_calls_ > before; }));
}

TEST_P(KeyboardContract, KeyFromAnotherProgramReachesRegistrationAndFocusedWindow)
{
    const auto window = driver->focusedWindow();
    ASSERT_NE(window, nullptr) << "the window did not get the focus";
    Counter f5;
    ASSERT_TRUE(keyboard->registerHotkey("f5", f5.callback()));

    ASSERT_TRUE(driver->press({"f5"}));

    EXPECT_TRUE(waitUntil([&] { return f5.calls == 1; }));
    EXPECT_TRUE(window->waitForPress("f5")) << "the key was taken away from the focused window";
}

TEST_P(KeyboardContract, SentKeysReachTheFocusedWindow)
{
    const auto window = driver->focusedWindow();
    ASSERT_NE(window, nullptr) << "the window did not get the focus";
    EXPECT_TRUE(keyboard->sendKey("f5"));
    EXPECT_TRUE(window->waitForPress("f5"));
    // A key that keyboards rarely have.
    EXPECT_TRUE(keyboard->sendKey("f13"));
    EXPECT_TRUE(window->waitForPress("f13"));
}

TEST_P(KeyboardContract, RefusesNamesItCannotParse)
{
    Counter counter;
    // In turn: nothing, upper case, modifiers out of order, two ordinary keys, a missing key, a
    // bare separator, an unknown spelling and a modifier given twice.
    for (const char* name : {"", "F1", "shift+ctrl+a", "a+b", "ctrl+", "+", "num10", "ctrl+ctrl"})
        EXPECT_FALSE(keyboard->registerHotkey(name, counter.callback())) << name;
    for (const char* name : {"", "F1", "shift+ctrl+a", "banana"})
        EXPECT_FALSE(keyboard->sendKey(name)) << name;
}

TEST_P(KeyboardContract, RemovedRegistrationIsNoLongerCalled)
{
    Counter f9;
    const auto registration = keyboard->registerHotkey("f9", f9.callback());
    ASSERT_TRUE(registration);
    EXPECT_TRUE(keyboard->removeHotkey(*registration));
    // Removing twice, or removing an id that was not given out here, must report false.
    EXPECT_FALSE(keyboard->removeHotkey(*registration));
    EXPECT_FALSE(keyboard->removeHotkey(*registration + 1000));

    ASSERT_TRUE(driver->press({"f9"}));
    // f9 went down before scroll lock, so a call still due to it would have been counted by the
    // time this returns.
    settle();
    EXPECT_EQ(f9.calls, 0);
}

// Both facilities of this test are "another program" for each other: what
// one sends, the other reads. Names written on one system are names on the
// other too.
TEST_P(KeyboardContract, EveryNameSurvivesSendingReadingAndANewFacility)
{
    // The member is null from here on, so settle() cannot be used in this test.
    keyboard.reset();  // two of its own
    std::vector<std::string> names(platform::key_names::singleKeyNames().begin(),
                                   platform::key_names::singleKeyNames().end());
    for (const char* combination : {"ctrl+shift+f1", "right ctrl+a", "right shift+alt+num 5", "windows+space",
                                    "ctrl+alt+delete", "ctrl+shift", "right alt+right windows"})
        names.emplace_back(combination);

    std::vector<std::string> read;
    {
        // Two facilities are needed because one does not read the keys it sends itself. The block
        // destroys both before the second pair is made.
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

// The driver presses each key by its own table, written out from the
// system's key constants rather than taken from the facility: the facility's
// table is checked against them.
TEST_P(KeyboardContract, KeysPressedByAnotherProgramReadAsTheirNames)
{
    // Not used by name, but it has to live until the loop ends. Null is a valid answer, so it is
    // not asserted.
    const auto pressable = driver->everyKeyPressable();
    for (const std::string_view name : platform::key_names::singleKeyNames()) {
        const std::string key(name);
        const auto got = pressAndRead(*keyboard, [&] { EXPECT_TRUE(driver->press({key})) << key; });
        ASSERT_TRUE(got) << key;
        EXPECT_EQ(*got, key);
    }
}

struct CombinationCase {
    std::vector<std::string> pressed;  // in the order of pressing
    const char* read;                  // the name read
};

TEST_P(KeyboardContract, CombinationsAndModifiersAloneReadAsCombinedNames)
{
    const CombinationCase cases[] = {
        {{"ctrl", "shift", "f1"}, "ctrl+shift+f1"},
        {{"shift", "ctrl", "f1"}, "ctrl+shift+f1"},  // the order of pressing does not matter
        {{"windows", "alt", "page up"}, "alt+windows+page up"},
        {{"ctrl", "num enter"}, "ctrl+num enter"},
        {{"shift"}, "shift"},
        {{"ctrl", "shift"}, "ctrl+shift"},
        {{"shift", "ctrl"}, "ctrl+shift"},
    };
    // Modifiers come out in a fixed order whatever the order of pressing. For {"ctrl", "shift"} a
    // facility that reported "ctrl" as soon as it went down would fail, since only the first name
    // read is compared.
    for (const auto& c : cases) {
        std::string pressed;
        for (const std::string& key : c.pressed)
            pressed += (pressed.empty() ? "" : ", ") + key;
        const auto got = pressAndRead(*keyboard, [&] { EXPECT_TRUE(driver->press(c.pressed)) << pressed; });
        ASSERT_TRUE(got) << pressed;
        EXPECT_EQ(*got, c.read) << pressed;
    }
}

TEST_P(KeyboardContract, CombinationRegistrationFiresOnlyWithItsModifiers)
{
    Counter combination;
    Counter single;
    Counter chord;
    ASSERT_TRUE(keyboard->registerHotkey("ctrl+shift+f1", combination.callback()));
    ASSERT_TRUE(keyboard->registerHotkey("f1", single.callback()));
    ASSERT_TRUE(keyboard->registerHotkey("ctrl+shift", chord.callback()));

    ASSERT_TRUE(driver->press({"f1"}));
    settle();
    EXPECT_EQ(combination.calls, 0);
    EXPECT_EQ(single.calls, 1);
    EXPECT_EQ(chord.calls, 0);

    ASSERT_TRUE(driver->press({"ctrl", "f1"}));
    settle();
    EXPECT_EQ(combination.calls, 0);

    ASSERT_TRUE(driver->press({"ctrl", "shift", "f1"}));
    settle();
    EXPECT_EQ(combination.calls, 1);
    // The three presses so far were f1, ctrl+f1 and ctrl+shift+f1, and each contains f1.
    EXPECT_EQ(single.calls, 3) << "a single key fires whatever modifiers are held";
    // The chord counts once, although f1 followed while both modifiers were held.
    EXPECT_EQ(chord.calls, 1);
}

TEST_P(KeyboardContract, OwnKeysNeverReachRegistrationsButOthersDo)
{
    Counter f6;
    ASSERT_TRUE(keyboard->registerHotkey("f6", f6.callback()));

    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(keyboard->sendKey("f6"));
    // The registration for plain f6 fires under any modifier, so this one would be counted too if
    // it leaked.
    ASSERT_TRUE(keyboard->sendKey("ctrl+f6"));
    settle();
    EXPECT_EQ(f6.calls, 0);

    // Another program's press of the same key right after ours is reported.
    for (int i = 0; i < 5; ++i) {
        // Each round adds exactly one call, the driver's. A total of 10 would mean that own keys
        // are heard, and less than 5 that the filter for them swallows foreign presses.
        ASSERT_TRUE(keyboard->sendKey("f6"));
        ASSERT_TRUE(driver->press({"f6"}));
    }
    settle();
    EXPECT_EQ(f6.calls, 5);
}

TEST_P(KeyboardContract, OwnKeysAreNotRead)
{
    // Only f8 comes from the driver, and it comes last, so any own key that leaked would be read
    // in its place.
    const auto got = pressAndRead(*keyboard, [&] {
        for (int i = 0; i < 20; ++i)
            EXPECT_TRUE(keyboard->sendKey("f6"));
        EXPECT_TRUE(keyboard->sendKey("ctrl+shift+f7"));
        EXPECT_TRUE(keyboard->sendKey("shift"));
        EXPECT_TRUE(driver->press({"f8"}));
    });
    EXPECT_EQ(got.value_or(""), "f8");
}

TEST_P(KeyboardContract, CancelledReadsEndAtOnceAndStayEnded)
{
    auto read = readAsync(*keyboard);
    keyboard->cancelReads();
    ASSERT_EQ(read.wait_for(patience), std::future_status::ready);  // a hang here ends in CTest's timeout
    EXPECT_EQ(read.get(), std::nullopt);
    // Runs on the test's own thread: if the cancellation did not last, this call would wait for a
    // key that nobody presses.
    EXPECT_EQ(keyboard->readNextHotkey(), std::nullopt);
}

}  // namespace contract
