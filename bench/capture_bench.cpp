// Captures per second of a real window, beside the floor: a raw XShmGetImage
// of the same pixels from the screen into a reused segment, in the same run.
//   tests/support/with-test-display build/bench/capture_bench
// The 1920x1080 region needs a larger screen: VANTREL_TEST_SCREEN=2560x1440x24.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdio>
#include <memory>

#include "platform/x11/x11_window_system.h"
#include "x11_test_window.h"

namespace {

struct Region {
    int width;
    int height;
};

// One window big enough for the largest region, shared by every benchmark.
struct Setup {
    x11test::DisplayPtr display{XOpenDisplay(nullptr)};
    std::unique_ptr<x11test::TestWindow> window;
    platform::Rect outer;
    platform::Point offset;

    Setup()
    {
        if (!display)
            return;
        const int screen = DefaultScreen(display.get());
        const int width = std::min(1920, DisplayWidth(display.get(), screen) - 40);
        const int height = std::min(1080, DisplayHeight(display.get(), screen) - 60);
        window = std::make_unique<x11test::TestWindow>(
            display.get(), x11test::WindowOptions{.x = 0, .y = 0, .width = width, .height = height, .netWmName = "capture bench"});
        if (!window->showAndWait()) {
            window.reset();
            return;
        }
        auto system = platform::createWindowSystem();
        outer = system->windowRect(window->id());
        offset = system->clientOffset(window->id());
    }
    bool fits(const Region& region) const
    {
        XWindowAttributes attributes;
        return window && XGetWindowAttributes(display.get(), window->id(), &attributes) &&
               attributes.width >= region.width && attributes.height >= region.height;
    }
};

Setup& setup()
{
    static Setup instance;
    return instance;
}

void captureWindow(benchmark::State& state, platform::x11::CaptureOptions options, Region region)
{
    Setup& s = setup();
    if (!s.fits(region)) {
        state.SkipWithError("no display, or the screen is too small for this region");
        return;
    }
    auto system = platform::x11::createX11WindowSystem(options);
    const platform::Rect rect{s.offset.x, s.offset.y, s.offset.x + region.width, s.offset.y + region.height};
    for (auto _ : state) {
        const platform::BgraImage image = system->capture(s.window->id(), rect);
        benchmark::DoNotOptimize(image.pixels);
    }
    state.SetItemsProcessed(state.iterations());
}

// The floor: what MIT-SHM alone costs for these pixels.
void rawSharedMemory(benchmark::State& state, Region region)
{
    Setup& s = setup();
    if (!s.fits(region)) {
        state.SkipWithError("no display, or the screen is too small for this region");
        return;
    }
    Display* display = s.display.get();
    const int screen = DefaultScreen(display);
    XShmSegmentInfo info{};
    XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                                    ZPixmap, nullptr, &info, static_cast<unsigned>(region.width),
                                    static_cast<unsigned>(region.height));
    info.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    info.readOnly = False;
    XShmAttach(display, &info);
    XSync(display, False);
    shmctl(info.shmid, IPC_RMID, nullptr);
    const int x = s.outer.left + s.offset.x;
    const int y = s.outer.top + s.offset.y;
    for (auto _ : state)
        benchmark::DoNotOptimize(XShmGetImage(display, RootWindow(display, screen), image, x, y, AllPlanes));
    state.SetItemsProcessed(state.iterations());
    XShmDetach(display, &info);
    XSync(display, False);
    image->data = nullptr;
    XDestroyImage(image);
    shmdt(info.shmaddr);
}

const Region kRegions[] = {{320, 240}, {640, 480}, {1920, 1080}};

void registerAll()
{
    for (const Region& region : kRegions) {
        const std::string size = std::to_string(region.width) + "x" + std::to_string(region.height);
        benchmark::RegisterBenchmark(("raw_xshm_screen/" + size).c_str(), rawSharedMemory, region)->UseRealTime();
        benchmark::RegisterBenchmark(("capture/" + size).c_str(), captureWindow, platform::x11::CaptureOptions{}, region)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("capture_without_composite/" + size).c_str(), captureWindow,
                                     platform::x11::CaptureOptions{true, false}, region)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("capture_without_shm/" + size).c_str(), captureWindow,
                                     platform::x11::CaptureOptions{false, true}, region)
            ->UseRealTime();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
