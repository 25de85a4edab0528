# Benchmarks of the region tools: live view refresh, Max FPS, alignment search.
add_executable(region_bench region_bench.cpp ${PROJECT_SOURCE_DIR}/tests/app/screen_region_test_support.h)
set_target_properties(region_bench PROPERTIES AUTOMOC ON)
target_include_directories(region_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(region_bench PRIVATE vantrel_app_test_support benchmark::benchmark)
