/*
 * Builds the window on fake backends and offers shortcuts that set its title and capture region.
 */
#include "window_fixture.h"

WindowOnFakes::WindowOnFakes()
    : owned_windows_(std::make_unique<FakeWindowSystem>()), owned_keyboard_(std::make_unique<FakeKeyboard>())
{
    // Plain pointers are taken now because startWindow() moves the owners into the window; they
    // stay valid while it lives.
    windows = owned_windows_.get();
    keyboard = owned_keyboard_.get();
}

void WindowOnFakes::startWindow()
{
    window = std::make_unique<Vantrel>(Platform{std::move(owned_windows_), std::move(owned_keyboard_)});
    startup_boxes = modals.seen();
    modals.clear();
}

void showWindowTitle(Vantrel& window, const QString& title)
{
    Settings settings = window.getSaveSettingsValues();
    settings.hwnd_title = title;
    window.showSettings(settings);
}

void setRegion(Vantrel& window, platform::Rect region)
{
    window.form().xSpinBox->setValue(region.left);
    window.form().ySpinBox->setValue(region.top);
    // The fields hold a size, not edges: left 10 and right 110 give width 100.
    window.form().widthSpinBox->setValue(region.right - region.left);
    window.form().heightSpinBox->setValue(region.bottom - region.top);
}
