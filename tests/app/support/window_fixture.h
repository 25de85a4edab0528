// The main window on the fake platform backends, in an empty working folder of
// its own, with a modal helper answering what the start-up settings load shows.
// Every test of the window builds its window this way:
//
//     class MyTest : public WindowFixture {};   // the window is built in SetUp()
//     TEST_F(MyTest, ...) { windows->addWindow(...); window->...; }
//
// A fixture that must prepare the fakes or the working folder first overrides
// SetUp(), prepares, then calls WindowFixture::SetUp() (or startWindow()).
// WindowOnFakes is the same without gtest, for the benchmarks.
#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "Vantrel.h"
#include "fake_platform.h"
#include "modal_helper.h"

// Makes a fresh temporary folder the working directory for its lifetime; the
// window loads the settings file of the working directory at start.
class ScopedWorkingDirectory {
public:
    ScopedWorkingDirectory() : previous_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
    ~ScopedWorkingDirectory() { QDir::setCurrent(previous_); }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

    bool isValid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

private:
    QString previous_;
    QTemporaryDir dir_;
};

// A new pair of fake backends, for a window of a test's own.
inline Platform fakePlatform()
{
    return Platform{std::make_unique<FakeWindowSystem>(), std::make_unique<FakeKeyboard>()};
}

// The window as a settings load leaves it: `title` shown as the chosen
// window's, the window looked up by it.
void showWindowTitle(Vantrel& window, const QString& title);

// The capture rectangle, through the region fields.
void setRegion(Vantrel& window, platform::Rect region);

class WindowOnFakes {
public:
    WindowOnFakes();
    WindowOnFakes(const WindowOnFakes&) = delete;
    WindowOnFakes& operator=(const WindowOnFakes&) = delete;

    // Builds the window on the fakes (once). What the start-up load showed is
    // kept in startup_boxes and cleared from the modal helper.
    void startWindow();

    // In the order they are made: the window is destroyed first, the working
    // folder last.
    ScopedWorkingDirectory work_dir;
    ModalHelper modals;
    FakeWindowSystem* windows = nullptr;  // owned by the window once started
    FakeKeyboard* keyboard = nullptr;     // owned by the window once started
    std::vector<ModalHelper::Seen> startup_boxes;
    std::unique_ptr<Vantrel> window;

private:
    std::unique_ptr<FakeWindowSystem> owned_windows_;
    std::unique_ptr<FakeKeyboard> owned_keyboard_;
};

class WindowFixture : public ::testing::Test, public WindowOnFakes {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work_dir.isValid());
        startWindow();
    }
    // The window closes while everything a derived fixture holds still exists.
    void TearDown() override { window.reset(); }
};
