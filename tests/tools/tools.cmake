# Tests of vantrel-tool, run as a separate program: its name, compare and
# check commands, its settings commands, and replay (recordings written with
# OpenCV's video writer; the live side on the run engine's scripted host).
vantrel_add_test(vantrel_tool_test SOURCES tools/vantrel_tool_test.cpp LIBS Qt6::Core)
add_dependencies(vantrel_tool_test vantrel-tool)

vantrel_add_test(settings_tool_test SOURCES tools/settings_tool_test.cpp LIBS vantrel_core GTest::gtest_main)
add_dependencies(settings_tool_test vantrel-tool)

vantrel_add_test(replay_test SOURCES tools/replay_test.cpp core/scripted_run_host.cpp core/scripted_run_host.h
                 LIBS vantrel_core GTest::gtest_main)
target_include_directories(replay_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../core)
add_dependencies(replay_test vantrel-tool)

# The replay's plots as QPainter draws them, whether or not the tool is built
# with Qt Charts.
vantrel_add_test(replay_plot_test SOURCES tools/replay_plot_test.cpp ../tools/replay_plot_painted.cpp
                 ../tools/replay_plot_painted.h ../tools/replay_plot_content.h LIBS Qt6::Gui)
target_include_directories(replay_plot_test PRIVATE ${PROJECT_SOURCE_DIR}/tools)

# vantrel-tool control against a server in the test process.
vantrel_add_test(control_tool_test SOURCES tools/control_tool_test.cpp LIBS vantrel_link Qt6::Test)
add_dependencies(control_tool_test vantrel-tool)
