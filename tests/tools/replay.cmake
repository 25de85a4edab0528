# vantrel-tool replay: recordings written with OpenCV's video writer, and the
# replay host beside the scripted host of the run engine's tests.
set(replay_test_dir ${CMAKE_CURRENT_LIST_DIR})
vantrel_add_test(replay_test SOURCES ${replay_test_dir}/replay_test.cpp
                 ${replay_test_dir}/../run/scripted_run_host.cpp ${replay_test_dir}/../run/scripted_run_host.h
                 LIBS vantrel_core GTest::gtest_main)
target_include_directories(replay_test PRIVATE ${replay_test_dir}/../run)
add_dependencies(replay_test vantrel-tool)
