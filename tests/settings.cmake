# Settings files: the byte format (against Python's pickle), the window's
# saving, loading and close question, the settings commands of vantrel-tool,
# and a short fuzzing run of the reader.
vantrel_add_test(settings_format_test
  SOURCES settings/settings_format_test.cpp
  LIBS vantrel_core GTest::gtest_main)

# The reader under libFuzzer with address and undefined behaviour sanitizers:
# built with clang by the script (the main build uses g++), then run for a
# few seconds from seed files.
add_test(NAME settings_reader_fuzz
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run_settings_fuzz.sh ${PROJECT_SOURCE_DIR}
          ${CMAKE_CURRENT_BINARY_DIR}/settings_reader_fuzz 10)
set_tests_properties(settings_reader_fuzz PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

vantrel_add_test(settings_window_test
  SOURCES settings/settings_window_test.cpp
  LIBS vantrel_gui)

vantrel_add_test(settings_tool_test
  SOURCES settings/settings_tool_test.cpp
  LIBS vantrel_core GTest::gtest_main)
add_dependencies(settings_tool_test vantrel-tool)
