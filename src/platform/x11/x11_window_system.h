// The X11 window system. createWindowSystem() gives the default; tests and
// benchmarks choose the capture paths themselves.
#pragma once

#include <memory>

#include "platform.h"
#include "x11/x11_capture.h"

namespace platform::x11 {

// nullptr when no display can be opened.
std::unique_ptr<WindowSystem> createX11WindowSystem(const CaptureOptions& options);

}  // namespace platform::x11
