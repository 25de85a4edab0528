/*
 * Keeps windows and keyboard input in memory so that tests can script both. Windows sit in a map
 * ordered by handle, and that order doubles as the stacking order. Queries treat a closed window
 * like an unknown handle, while the scripting setters look handles up with at() and throw for one
 * that was never given out. The keyboard's lists share one mutex, which is released before control
 * passes to KeyDispatch, and a blocked read wakes when a name is queued or reads are cancelled.
 */
#include "fake_platform.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace {

cv::Mat toBgra(const cv::Mat& picture)
{
    cv::Mat bgra;
    // The clone keeps a window's stored pixels apart from the caller's Mat, which would otherwise
    // share them.
    if (picture.channels() == 4)
        bgra = picture.clone();
    else if (picture.channels() == 3)
        cv::cvtColor(picture, bgra, cv::COLOR_BGR2BGRA);
    else
        cv::cvtColor(picture, bgra, cv::COLOR_GRAY2BGRA);
    return bgra;
}

bool contains(const platform::Rect& r, platform::Point p)
{
    // Right and bottom are exclusive: with left 0 and right 10, x = 9 is inside and x = 10 belongs
    // to a neighbour starting there.
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

}  // namespace

platform::WindowHandle FakeWindowSystem::addWindow(const std::string& title, platform::Rect outer,
                                                   platform::Point clientOffset, platform::Size clientSize)
{
    // Handles start at 1, which leaves 0 free to mean that no window was found.
    const platform::WindowHandle handle = next_handle_++;
    Window window;
    window.title = title;
    window.outer = outer;
    window.client_offset = clientOffset;
    window.client_size = clientSize;
    window.picture = cv::Mat(std::max(outer.height(), 1), std::max(outer.width(), 1), CV_8UC4, cv::Scalar(0, 0, 0, 255));
    windows_[handle] = std::move(window);
    return handle;
}

void FakeWindowSystem::setPicture(platform::WindowHandle window, const cv::Mat& picture)
{
    auto& w = windows_.at(window);
    w.picture = toBgra(picture);
    // capture() prefers a source whenever one is set, so it must go for the still picture to show.
    w.source = nullptr;
}

void FakeWindowSystem::setPictureSource(platform::WindowHandle window, std::function<cv::Mat(int)> source)
{
    auto& w = windows_.at(window);
    w.source = std::move(source);
    w.captures = 0;
}

void FakeWindowSystem::closeWindow(platform::WindowHandle window) { windows_.at(window).open = false; }

void FakeWindowSystem::setTitle(platform::WindowHandle window, const std::string& title)
{
    windows_.at(window).title = title;
}

void FakeWindowSystem::setVirtualScreen(platform::Rect screen) { virtual_screen_ = screen; }

const FakeWindowSystem::Window* FakeWindowSystem::openWindow(platform::WindowHandle window) const
{
    const auto it = windows_.find(window);
    if (it == windows_.end() || !it->second.open)
        return nullptr;
    return &it->second;
}

platform::WindowHandle FakeWindowSystem::topLevelWindowAt(platform::Point screenPoint)
{
    // Highest handle first: where windows 1 and 2 overlap the answer is 2, and 1 once 2 is closed.
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
        if (it->second.open && contains(it->second.outer, screenPoint))
            return it->first;
    return 0;
}

std::string FakeWindowSystem::windowTitle(platform::WindowHandle window)
{
    const Window* w = openWindow(window);
    return w ? w->title : std::string();
}

platform::Rect FakeWindowSystem::windowRect(platform::WindowHandle window)
{
    const Window* w = openWindow(window);
    return w ? w->outer : platform::Rect{};
}

platform::Size FakeWindowSystem::clientSize(platform::WindowHandle window)
{
    const Window* w = openWindow(window);
    return w ? w->client_size : platform::Size{};
}

platform::Point FakeWindowSystem::clientOffset(platform::WindowHandle window)
{
    const Window* w = openWindow(window);
    return w ? w->client_offset : platform::Point{};
}

platform::WindowHandle FakeWindowSystem::findWindow(const std::string& title)
{
    // Ascending order, so among open windows with the same title the earliest added wins.
    for (const auto& [handle, w] : windows_)
        if (w.open && w.title == title)
            return handle;
    return 0;
}

std::vector<platform::WindowHandle> FakeWindowSystem::topLevelWindows()
{
    std::vector<platform::WindowHandle> open;
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
        if (it->second.open)
            open.push_back(it->first);
    return open;
}

platform::Rect FakeWindowSystem::virtualScreen() { return virtual_screen_; }

platform::BgraImage FakeWindowSystem::capture(platform::WindowHandle window, platform::Rect rect)
{
    // Counts captures of closed and unknown windows too, unlike the per-window count below.
    ++capture_count_;
    const int width = std::max(rect.width(), 1);
    const int height = std::max(rect.height(), 1);
    capture_buffer_.create(height, width, CV_8UC4);
    // create() keeps the old memory when size and type are unchanged, so without this the previous
    // capture would show through.
    capture_buffer_.setTo(cv::Scalar(0, 0, 0, 0));

    const auto it = windows_.find(window);
    if (it != windows_.end() && it->second.open) {
        Window& w = it->second;
        cv::Mat picture = w.source ? toBgra(w.source(w.captures)) : w.picture;
        ++w.captures;
        const cv::Rect wanted(rect.left, rect.top, width, height);
        // Clips the request to the picture. With left = -10, width 100 and a picture 50 wide,
        // columns 0 to 49 are copied to buffer columns 10 to 59, and the rest stays zero.
        const cv::Rect inside = wanted & cv::Rect(0, 0, picture.cols, picture.rows);
        if (inside.area() > 0)
            picture(inside).copyTo(capture_buffer_(inside - wanted.tl()));
    }
    return platform::BgraImage{width, height, capture_buffer_.data};
}

std::vector<std::string> FakeKeyboard::sentKeys() const
{
    std::lock_guard lock(mutex_);
    return sent_;
}

void FakeKeyboard::clearSentKeys()
{
    std::lock_guard lock(mutex_);
    sent_.clear();
}

void FakeKeyboard::press(const std::string& keyName)
{
    // A name that does not parse fires nothing. The mutex is not held here, so a callback can call
    // sendKey() without deadlocking on it.
    if (const auto combination = platform::key_names::parse(keyName))
        fire(combination->key, combination->modifiers | platform::key_names::modifierOf(combination->key));
}

void FakeKeyboard::queueReadKey(const std::string& keyName)
{
    {
        std::lock_guard lock(mutex_);
        read_queue_.push_back(keyName);
    }
    read_ready_.notify_all();
}

void FakeKeyboard::refuseName(const std::string& keyName)
{
    std::lock_guard lock(mutex_);
    refused_.push_back(keyName);
}

std::optional<platform::Keyboard::Registration> FakeKeyboard::registerHotkey(const std::string& keyName,
                                                                             Callback callback)
{
    {
        std::lock_guard lock(mutex_);
        // Compares the exact spelling, so another spelling of the same combination is not refused
        // here.
        if (std::find(refused_.begin(), refused_.end(), keyName) != refused_.end())
            return std::nullopt;
    }
    return KeyDispatch::registerHotkey(keyName, std::move(callback));
}

std::optional<std::string> FakeKeyboard::readNextHotkey()
{
    std::unique_lock lock(mutex_);
    // The condition also covers names queued before the read began and spurious wake-ups.
    read_ready_.wait(lock, [this] { return cancelled_ || !read_queue_.empty(); });
    // Cancelling wins over names still queued, and the flag is never reset, so later reads return
    // nothing at once.
    if (cancelled_)
        return std::nullopt;
    std::string name = read_queue_.front();
    read_queue_.pop_front();
    return name;
}

void FakeKeyboard::cancelReads()
{
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    read_ready_.notify_all();
}

bool FakeKeyboard::sendKey(const std::string& keyName)
{
    std::lock_guard lock(mutex_);
    // An empty name fails without being recorded.
    if (keyName.empty())
        return false;
    sent_.push_back(keyName);
    return std::find(unsendable_.cbegin(), unsendable_.cend(), keyName) == unsendable_.cend();
}

void FakeKeyboard::failSending(const std::string& keyName)
{
    std::lock_guard lock(mutex_);
    // Stays in force after clearSentKeys(), which empties only the record.
    unsendable_.push_back(keyName);
}
