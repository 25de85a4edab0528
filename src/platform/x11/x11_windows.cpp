#include "x11/x11_windows.h"

#include <deque>

#include "x11/x11_support.h"

namespace platform::x11 {

namespace {

bool queryTree(Display* display, Window window, Window* parent, std::vector<Window>* children)
{
    Window root = None;
    Window parentWindow = None;
    Window* list = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parentWindow, &list, &count))
        return false;
    XPtr<Window> owned(list);
    if (parent != nullptr)
        *parent = parentWindow;
    if (children != nullptr)
        children->assign(list, list + count);
    return true;
}

bool hasProperty(Display* display, Window window, Atom property)
{
    return readProperty(display, window, property, AnyPropertyType, 0).has_value();
}

}  // namespace

Window topLevelAncestor(Display* display, Window root, Window window)
{
    if (window == root)
        return root;
    // Deep nesting means a broken tree; give up rather than loop.
    for (int depth = 0; depth < 64; ++depth) {
        Window parent = None;
        if (!queryTree(display, window, &parent, nullptr))
            return None;
        if (parent == root)
            return window;
        if (parent == None)
            return None;
        window = parent;
    }
    return None;
}

std::vector<Window> childrenOf(Display* display, Window window)
{
    std::vector<Window> children;
    if (!queryTree(display, window, nullptr, &children))
        children.clear();
    return children;
}

Window findClient(Display* display, Window window, Atom wmState)
{
    std::deque<Window> queue{window};
    // A frame holds a handful of windows; a bound keeps a strange tree cheap.
    for (int visited = 0; !queue.empty() && visited < 256; ++visited) {
        const Window current = queue.front();
        queue.pop_front();
        if (hasProperty(display, current, wmState))
            return current;
        for (Window child : childrenOf(display, current))
            queue.push_back(child);
    }
    return None;
}

}  // namespace platform::x11
