# Benchmarks of the keyboard facility. key_latency_bench needs an X display:
#   tests/support/with-test-display build/bench/key_latency_bench
add_executable(key_latency_bench key_latency_bench.cpp)
target_link_libraries(key_latency_bench PRIVATE vantrel_platform benchmark::benchmark X11::X11 X11::Xi)
