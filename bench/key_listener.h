// The timer for benchmarks: a process of its own that writes the monotonic
// time (steady clock, nanoseconds) of every raw key press on the display into
// a pipe. Create it before the process opens any X connection or thread.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace bench {

inline std::int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class KeyListener {
public:
    KeyListener()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        child_ = fork();
        if (child_ == 0) {
            close(fds[0]);
            listen(fds[1]);
        }
        close(fds[1]);
        fd_ = fds[0];
        // The listener's first word says that its selection is in force.
        ready_ = child_ > 0 && next(20000).has_value();
    }
    ~KeyListener()
    {
        if (child_ > 0) {
            kill(child_, SIGTERM);
            waitpid(child_, nullptr, 0);
        }
        if (fd_ >= 0)
            close(fd_);
    }
    KeyListener(const KeyListener&) = delete;
    KeyListener& operator=(const KeyListener&) = delete;

    bool isReady() const { return ready_; }

    // The time of the next press, waiting up to `timeoutMs`.
    std::optional<std::int64_t> next(int timeoutMs)
    {
        pollfd p{fd_, POLLIN, 0};
        if (fd_ < 0 || poll(&p, 1, timeoutMs) != 1)
            return std::nullopt;
        std::int64_t received = 0;
        auto* bytes = reinterpret_cast<char*>(&received);
        std::size_t left = sizeof received;
        while (left > 0) {
            const ssize_t got = read(fd_, bytes, left);
            if (got <= 0)
                return std::nullopt;
            bytes += got;
            left -= static_cast<std::size_t>(got);
        }
        return received;
    }

    // Forgets the presses so far.
    void drain()
    {
        while (next(0)) {
        }
    }

private:
    [[noreturn]] static void listen(int out)
    {
        Display* display = XOpenDisplay(nullptr);
        int opcode = 0, event = 0, error = 0, major = 2, minor = 2;
        if (!display || !XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
            XIQueryVersion(display, &major, &minor) != Success)
            _exit(1);
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
        XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
        XSync(display, False);
        const std::int64_t ready = 0;
        if (write(out, &ready, sizeof ready) != ssize_t(sizeof ready))
            _exit(0);
        for (;;) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == GenericEvent && e.xcookie.extension == opcode && e.xcookie.evtype == XI_RawKeyPress) {
                const std::int64_t received = steadyNs();
                if (write(out, &received, sizeof received) != ssize_t(sizeof received))
                    _exit(0);
            }
        }
    }

    int fd_ = -1;
    pid_t child_ = -1;
    bool ready_ = false;
};

}  // namespace bench
