// Captures per second of a real window, beside the floor: a raw XShmGetImage
// of the same pixels from the screen into a reused segment, in the same run.
//   tests/support/with-test-display build/bench/capture_bench
// The 1920x1080 region needs a larger screen: VANTREL_TEST_SCREEN=2560x1440x24.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "x11/x11_window_system.h"
#include "shm_floor.h"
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
            display.get(), x11test::windowAt(0, 0, width, height, "capture bench"));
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

void rawSharedMemory(benchmark::State& state, Region region)
{
    Setup& s = setup();
    if (!s.fits(region)) {
        state.SkipWithError("no display, or the screen is too small for this region");
        return;
    }
    ShmFloor raw(s.display.get(), region.width, region.height);
    for (auto _ : state)
        benchmark::DoNotOptimize(raw.read(s.outer.left + s.offset.x, s.outer.top + s.offset.y));
    state.SetItemsProcessed(state.iterations());
}

// Captures that each go on to some work with the picture, as a run's frame
// path does (it shrinks the picture and compares it): one pixel of every
// 8 x 8 block is read. What a read asked for in advance can overlap with.
void captureAndWork(benchmark::State& state, platform::x11::CaptureOptions options, Region region)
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
        std::uint64_t sum = 0;
        for (int y = 0; y < image.height; y += 8)
            for (int x = 0; x < image.width; x += 8)
                sum += image.pixels[(std::size_t(y) * std::size_t(image.width) + std::size_t(x)) * 4 + 1];
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
}

// Our capture and the floor in alternating batches, so that a machine whose
// load changes during the run weighs on both alike. Reports both rates and
// their ratio (1.0: as fast as the floor).
void captureBesideFloor(benchmark::State& state, platform::x11::CaptureOptions options, Region region)
{
    Setup& s = setup();
    if (!s.fits(region)) {
        state.SkipWithError("no display, or the screen is too small for this region");
        return;
    }
    ShmFloor raw(s.display.get(), region.width, region.height);
    auto system = platform::x11::createX11WindowSystem(options);
    const platform::Rect rect{s.offset.x, s.offset.y, s.offset.x + region.width, s.offset.y + region.height};
    const int x = s.outer.left + s.offset.x;
    const int y = s.outer.top + s.offset.y;
    constexpr int batch = 20;
    std::vector<double> ours;
    std::vector<double> floor;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < batch; ++i)
            benchmark::DoNotOptimize(system->capture(s.window->id(), rect).pixels);
        ours.push_back(std::chrono::duration<double>(Clock::now() - start).count() / batch);
        start = Clock::now();
        for (int i = 0; i < batch; ++i)
            benchmark::DoNotOptimize(raw.read(x, y));
        floor.push_back(std::chrono::duration<double>(Clock::now() - start).count() / batch);
    }
    const auto median = [](std::vector<double> values) {
        std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
        return values[values.size() / 2];
    };
    const double oursMedian = median(ours);
    const double floorMedian = median(floor);
    state.counters["captures_per_s"] = 1.0 / oursMedian;
    state.counters["floor_per_s"] = 1.0 / floorMedian;
    state.counters["rate_vs_floor"] = floorMedian / oursMedian;
}

const Region kRegions[] = {{320, 240}, {640, 480}, {1920, 1080}};

void registerAll()
{
    for (const Region& region : kRegions) {
        const std::string size = std::to_string(region.width) + "x" + std::to_string(region.height);
        // The default capture reads the window's Composite pixmap; the screen
        // capture reads the same drawable as the floor.
        benchmark::RegisterBenchmark(("capture_beside_floor/" + size).c_str(), captureBesideFloor,
                                     platform::x11::CaptureOptions{}, region)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("screen_capture_beside_floor/" + size).c_str(), captureBesideFloor,
                                     platform::x11::CaptureOptions{true, false}, region)
            ->UseRealTime();
        // The same two with every capture reading when it is called: what the
        // read ahead gains.
        benchmark::RegisterBenchmark(("capture_beside_floor_no_read_ahead/" + size).c_str(), captureBesideFloor,
                                     platform::x11::CaptureOptions{true, true, std::chrono::microseconds(0)}, region)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("screen_capture_beside_floor_no_read_ahead/" + size).c_str(),
                                     captureBesideFloor,
                                     platform::x11::CaptureOptions{true, false, std::chrono::microseconds(0)}, region)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("capture_and_work/" + size).c_str(), captureAndWork,
                                     platform::x11::CaptureOptions{}, region)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("capture_and_work_no_read_ahead/" + size).c_str(), captureAndWork,
                                     platform::x11::CaptureOptions{true, true, std::chrono::microseconds(0)}, region)
            ->UseRealTime();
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
