# Comparison methods and split image loading at the comparison size.
add_executable(compare_bench ${CMAKE_CURRENT_LIST_DIR}/compare_bench.cpp)
target_link_libraries(compare_bench PRIVATE vantrel_core benchmark::benchmark)
