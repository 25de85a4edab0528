// How long a key sent by the keyboard facility takes to reach an XInput2
// raw-key listener in another process: from the call of sendKey() to the
// listener's receipt of the press. Both sides read the same monotonic clock.
// Run on a test display: tests/support/with-test-display build/bench/key_latency_bench
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace {

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool writeAll(int fd, const void* data, std::size_t size)
{
    return write(fd, data, size) == ssize_t(size);
}

bool readAll(int fd, void* data, std::size_t size)
{
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = read(fd, bytes, size);
        if (got <= 0)
            return false;
        bytes += got;
        size -= std::size_t(got);
    }
    return true;
}

// The other process: writes the time of every raw key press it sees.
[[noreturn]] void listen(int out)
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
    writeAll(out, &ready, sizeof ready);
    while (true) {
        XEvent e;
        XNextEvent(display, &e);
        if (e.type == GenericEvent && e.xcookie.extension == opcode && e.xcookie.evtype == XI_RawKeyPress) {
            const std::int64_t received = nowNs();
            if (!writeAll(out, &received, sizeof received))
                _exit(0);
        }
    }
}

void BM_SentKeyReachesListener(benchmark::State& state, const char* keyName)
{
    int fds[2];
    if (pipe(fds) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    // Fork before this process opens any X connection of its own.
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        listen(fds[1]);
    }
    close(fds[1]);
    std::int64_t ready = -1;
    auto keyboard = platform::createKeyboard();
    if (child < 0 || !readAll(fds[0], &ready, sizeof ready) || !keyboard) {
        state.SkipWithError("no X display (run under tests/support/with-test-display)");
    } else {
        std::vector<double> latencies_us;
        for (auto _ : state) {
            const std::int64_t sent = nowNs();
            keyboard->sendKey(keyName);
            std::int64_t received = 0;
            if (!readAll(fds[0], &received, sizeof received)) {
                state.SkipWithError("listener ended");
                break;
            }
            const double seconds = double(received - sent) * 1e-9;
            state.SetIterationTime(seconds);
            latencies_us.push_back(seconds * 1e6);
        }
        if (!latencies_us.empty()) {
            std::sort(latencies_us.begin(), latencies_us.end());
            auto at = [&](double fraction) {
                return latencies_us[std::min(latencies_us.size() - 1, std::size_t(fraction * double(latencies_us.size())))];
            };
            state.counters["median_us"] = at(0.5);
            state.counters["p99_us"] = at(0.99);
        }
    }
    keyboard.reset();
    if (child > 0) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
    }
    close(fds[0]);
}

// A key of the keyboard map, and one bound for the moment to a spare key code.
BENCHMARK_CAPTURE(BM_SentKeyReachesListener, mapped_key, "f5")
    ->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK_CAPTURE(BM_SentKeyReachesListener, spare_keycode, "f13")
    ->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
