# Settings files: the byte format (against Python's pickle), the window's
# saving, loading and close question, the settings commands of vantrel-tool,
# and a short fuzzing run of the reader.
vantrel_add_test(settings_format_test
  SOURCES settings/settings_format_test.cpp
  LIBS vantrel_core GTest::gtest_main)
