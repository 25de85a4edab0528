// The window system of the backend the build chooses: one class, declared
// here and defined by x11/ or win32/, each keeping what it needs (its
// connection, the last capture's pixels) in a State of its own.
#pragma once

#include <memory>

#include "platform.h"

namespace platform {

class NativeWindowSystem final : public WindowSystem {
public:
    struct State;  // the backend's

    explicit NativeWindowSystem(std::unique_ptr<State> state);
    ~NativeWindowSystem() override;
    NativeWindowSystem(const NativeWindowSystem&) = delete;
    NativeWindowSystem& operator=(const NativeWindowSystem&) = delete;

    WindowHandle topLevelWindowAt(Point screenPoint) override;
    std::string windowTitle(WindowHandle window) override;
    Rect windowRect(WindowHandle window) override;
    Size clientSize(WindowHandle window) override;
    Point clientOffset(WindowHandle window) override;
    WindowHandle findWindow(const std::string& title) override;
    std::vector<WindowHandle> topLevelWindows() override;
    Rect virtualScreen() override;
    void setProcessDpiAware() override;
    BgraImage capture(WindowHandle window, Rect rect) override;
    std::optional<std::uint64_t> pictureVersion(WindowHandle window) override;

private:
    std::unique_ptr<State> state_;
};

}  // namespace platform
