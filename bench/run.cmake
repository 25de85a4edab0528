# The run loop: one frame's body per size, method and masking, and the CPU
# time a run uses per wall-clock second at FPS Limit 60.
add_executable(run_loop_bench ${CMAKE_CURRENT_LIST_DIR}/run_loop_bench.cpp)
target_link_libraries(run_loop_bench PRIVATE vantrel_app_test_support benchmark::benchmark)
# A start with six 6000x4000 split images: the window's longest stretch
# without processing events.
add_executable(start_bench ${CMAKE_CURRENT_LIST_DIR}/start_bench.cpp)
target_link_libraries(start_bench PRIVATE vantrel_app_test_support benchmark::benchmark)
