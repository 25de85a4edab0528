// What every keyboard facility (platform::Keyboard) must do, whatever the
// system: observe keys that other programs press without taking them, send
// keys that other programs receive, never hear its own, name keys alike.
// A backend's test program instantiates KeyboardContract with its driver:
//   INSTANTIATE_TEST_SUITE_P(X11, KeyboardContract,
//                            ::testing::Values(contract::KeyboardBackend{"X11", makeDriver}),
//                            contract::backendName<contract::KeyboardDriver>);
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contract_support.h"
#include "platform.h"

namespace contract {

// A window of another program that holds the keyboard focus.
class FocusedWindow {
public:
    virtual ~FocusedWindow() = default;
    // Waits until a press of the single key `keyName` has arrived.
    virtual bool waitForPress(const std::string& keyName) = 0;
};

// Plays the other programs and the user of the system under test.
class KeyboardDriver {
public:
    virtual ~KeyboardDriver() = default;

    // Presses the single keys in order and releases them in reverse order,
    // as another program injects them (or a user presses them); false when
    // that could not be done.
    virtual bool press(const std::vector<std::string>& keys) = 0;

    // A window of another program with the focus; nullptr when it did not
    // get the focus.
    virtual std::unique_ptr<FocusedWindow> focusedWindow() = 0;

    // Whatever press() needs to reach every single-key name, for as long as
    // the result lives (nothing where it reaches them anyway).
    virtual std::shared_ptr<void> everyKeyPressable() { return nullptr; }
};

using KeyboardBackend = Backend<KeyboardDriver>;

// For the backends' own keyboard tests too.

// platform::createKeyboard(), failing the test when it gives nothing.
std::unique_ptr<platform::Keyboard> newKeyboard();

// Reads the next name on a thread of its own, as an assignment does.
std::future<std::optional<std::string>> readAsync(platform::Keyboard& keyboard);

// Presses keys with `press` until `reader` reads a name (pressing again when
// the first press came before the read began) and returns that name.
std::optional<std::string> pressAndRead(platform::Keyboard& reader, const std::function<void()>& press);

struct Counter {
    std::atomic<int> calls{0};
    platform::Keyboard::Callback callback() { return [this] { ++calls; }; }
};

class KeyboardContract : public ::testing::TestWithParam<KeyboardBackend> {
protected:
    void SetUp() override;

    // Presses a key that only the `sync` registration listens to and waits
    // for it, so that every key pressed before has been handled.
    void settle();

    std::unique_ptr<KeyboardDriver> driver;
    std::unique_ptr<platform::Keyboard> keyboard;

private:
    std::atomic<int> sync_calls_{0};
    std::optional<platform::Keyboard::Registration> sync_registration_;
};

}  // namespace contract
