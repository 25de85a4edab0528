// Walking the window tree: from any window up to its frame, from a frame
// down to the client window that the window manager manages.
#pragma once

#include <X11/Xlib.h>

#include <vector>

namespace platform::x11 {

// The root's child that holds `window` (the window manager's frame, or the
// window itself when nothing reparented it); `root` for the root; None when
// the window does not exist. Call under an ErrorTrap.
Window topLevelAncestor(Display* display, Window root, Window window);

// The window's children, bottom-most first; empty when it has none or does
// not exist. Call under an ErrorTrap.
std::vector<Window> childrenOf(Display* display, Window window);

// The first window at or below `window`, breadth first, that carries
// `wmState` (the client window inside a frame); None when there is none.
Window findClient(Display* display, Window window, Atom wmState);

}  // namespace platform::x11
