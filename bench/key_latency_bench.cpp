// How long a key sent by the keyboard facility takes to reach an XInput2
// raw-key listener in another process: from the call of sendKey() to the
// listener's receipt of the press. Both sides read the same monotonic clock.
// Run on a test display: tests/support/with-test-display build/bench/key_latency_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "key_listener.h"
#include "platform.h"

namespace {

void BM_SentKeyReachesListener(benchmark::State& state, const char* keyName)
{
    // Started before this process opens any X connection of its own.
    bench::KeyListener listener;
    auto keyboard = platform::createKeyboard();
    if (!listener.isReady() || !keyboard) {
        state.SkipWithError("no X display (run under tests/support/with-test-display)");
    } else {
        std::vector<double> latencies_us;
        for (auto _ : state) {
            const std::int64_t sent = bench::steadyNs();
            keyboard->sendKey(keyName);
            const std::optional<std::int64_t> received = listener.next(20000);
            if (!received) {
                state.SkipWithError("listener ended");
                break;
            }
            const double seconds = double(*received - sent) * 1e-9;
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
}

// A key of the keyboard map, and one bound for the moment to a spare key code.
BENCHMARK_CAPTURE(BM_SentKeyReachesListener, mapped_key, "f5")
    ->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK_CAPTURE(BM_SentKeyReachesListener, spare_keycode, "f13")
    ->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
