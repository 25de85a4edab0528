# Benchmarks of the platform layer.

# Captures per second of a real window, beside the raw MIT-SHM read of the
# same pixels. Run under tests/support/with-test-display (README).
add_executable(capture_bench capture_bench.cpp ${PROJECT_SOURCE_DIR}/tests/platform/x11/x11_test_window.cpp)
target_include_directories(capture_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/platform/x11)
target_link_libraries(capture_bench PRIVATE vantrel_core benchmark::benchmark X11::X11 X11::Xext)
