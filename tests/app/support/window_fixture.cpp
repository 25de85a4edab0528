#include "window_fixture.h"

WindowOnFakes::WindowOnFakes()
    : owned_windows_(std::make_unique<FakeWindowSystem>()), owned_keyboard_(std::make_unique<FakeKeyboard>())
{
    windows = owned_windows_.get();
    keyboard = owned_keyboard_.get();
}

void WindowOnFakes::startWindow()
{
    window = std::make_unique<Vantrel>(Platform{std::move(owned_windows_), std::move(owned_keyboard_)});
    startup_boxes = modals.seen();
    modals.clear();
}
