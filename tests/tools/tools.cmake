# Tests of vantrel-tool, run as a separate program: its name, compare and
# check commands, and its settings commands.
vantrel_add_test(vantrel_tool_test SOURCES tools/vantrel_tool_test.cpp LIBS Qt6::Core)
add_dependencies(vantrel_tool_test vantrel-tool)

vantrel_add_test(settings_tool_test SOURCES tools/settings_tool_test.cpp LIBS vantrel_core GTest::gtest_main)
add_dependencies(settings_tool_test vantrel-tool)
