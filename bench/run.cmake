# The run loop: one frame's body per size, method and masking, and the CPU
# time a run uses per wall-clock second at FPS Limit 60.
add_executable(run_loop_bench ${CMAKE_CURRENT_LIST_DIR}/run_loop_bench.cpp)
target_link_libraries(run_loop_bench PRIVATE vantrel_test_support benchmark::benchmark)
