// How the X11 backend catches X errors on its connections: by connection, by
// thread and by request, without ever going through the process-wide handler.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "x11/x11_support.h"

using platform::x11::DisplayPtr;
using platform::x11::ErrorTrap;
using platform::x11::openDisplay;

namespace {

// A window id of `display` that names no window any more: requests on it fail
// with BadWindow.
Window goneWindow(Display* display)
{
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(display, window);
    XSync(display, False);
    return window;
}

// A request that fails, sent without waiting for its error.
void failingRequest(Display* display, Window gone) { XMapWindow(display, gone); }

class X11ErrorTrapTest : public ::testing::Test {
protected:
    // Counts what reaches the process-wide handler (Xlib's default one would
    // end the test).
    void SetUp() override
    {
        escaped_ = 0;
        previous_handler_ = XSetErrorHandler(&countEscaped);
        display_ = openDisplay();
        ASSERT_NE(display_, nullptr) << "these tests need an X server";
        gone_ = goneWindow(display());
    }
    void TearDown() override { XSetErrorHandler(previous_handler_); }

    static int countEscaped(Display*, XErrorEvent*)
    {
        ++escaped_;
        return 0;
    }

    Display* display() const { return display_.get(); }

    DisplayPtr display_;
    Window gone_ = None;
    XErrorHandler previous_handler_ = nullptr;
    static inline std::atomic<int> escaped_{0};
};

TEST_F(X11ErrorTrapTest, TrapRecordsTheErrorOfItsOwnRequest)
{
    ErrorTrap trap(display());
    EXPECT_TRUE(trap.sync());
    failingRequest(display(), gone_);
    EXPECT_FALSE(trap.sync());
    EXPECT_EQ(trap.errorCode(), BadWindow);
    trap.clear();
    EXPECT_TRUE(trap.sync()) << "clear() forgets the error";
    EXPECT_EQ(escaped_, 0);
}

// Errors that no trap covers are dropped, whenever they arrive: before any
// trap, or during a trap that began after their request was sent.
TEST_F(X11ErrorTrapTest, ErrorsOfEarlierRequestsAreDroppedNotRecorded)
{
    failingRequest(display(), gone_);
    XSync(display(), False);
    EXPECT_EQ(escaped_, 0);

    failingRequest(display(), gone_);
    ErrorTrap trap(display());
    EXPECT_TRUE(trap.sync()) << "the error belongs to a request sent before the trap";

    failingRequest(display(), gone_);
    trap.clear();
    EXPECT_TRUE(trap.sync()) << "the error belongs to a request sent before clear()";
    EXPECT_EQ(escaped_, 0);
}

TEST_F(X11ErrorTrapTest, NestedTrapsEachGetTheErrorsOfTheirOwnRequests)
{
    ErrorTrap outer(display());
    failingRequest(display(), gone_);
    {
        ErrorTrap inner(display());
        EXPECT_TRUE(inner.sync()) << "the outer trap's error, read while the inner one lives";
        EXPECT_TRUE(outer.failed());
    }
    outer.clear();
    {
        ErrorTrap inner(display());
        failingRequest(display(), gone_);
        EXPECT_FALSE(inner.sync());
    }
    EXPECT_FALSE(outer.failed()) << "the inner trap took its own error";
    EXPECT_EQ(escaped_, 0);
}

// A trap of one connection takes nothing from another: another backend
// connection drops its errors, a connection the backend did not open (the
// toolkit's) keeps the process-wide handler.
TEST_F(X11ErrorTrapTest, TrapsAndHooksStayWithTheirConnection)
{
    DisplayPtr other = openDisplay();
    ASSERT_NE(other, nullptr);
    const Window otherGone = goneWindow(other.get());
    DisplayPtr foreign(XOpenDisplay(nullptr));
    ASSERT_NE(foreign, nullptr);
    const Window foreignGone = goneWindow(foreign.get());

    ErrorTrap trap(display());
    failingRequest(other.get(), otherGone);
    XSync(other.get(), False);
    EXPECT_FALSE(trap.failed());
    EXPECT_EQ(escaped_, 0);

    failingRequest(foreign.get(), foreignGone);
    XSync(foreign.get(), False);
    EXPECT_FALSE(trap.failed());
    EXPECT_EQ(escaped_, 1);
}

// The keyboard's listener and the window system trap errors on threads of
// their own at the same time: neither may take, lose or leak the other's.
TEST_F(X11ErrorTrapTest, TrapsOnTwoThreadsAtOnceKeepTheirOwnErrors)
{
    constexpr int rounds = 2000;
    std::atomic<int> wrong{0};
    auto work = [&wrong](int parity) {
        DisplayPtr display = openDisplay();
        if (!display) {
            ++wrong;
            return;
        }
        const Window gone = goneWindow(display.get());
        for (int round = 0; round < rounds; ++round) {
            ErrorTrap trap(display.get());
            const bool fail = round % 2 == parity;
            if (fail)
                failingRequest(display.get(), gone);
            if (trap.sync() == fail)
                ++wrong;
        }
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    first.join();
    second.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(escaped_, 0);
}

}  // namespace
