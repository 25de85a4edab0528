# Tests of the core (src/core/), one file per module.
vantrel_add_test(split_parser_test SOURCES core/split_parser_test.cpp LIBS vantrel_core GTest::gtest_main)
vantrel_add_test(compare_test SOURCES core/compare_test.cpp LIBS vantrel_core GTest::gtest_main)
vantrel_add_test(similarity_text_test SOURCES core/similarity_text_test.cpp LIBS vantrel_core)
vantrel_add_test(image_forms_test SOURCES core/image_forms_test.cpp LIBS vantrel_core GTest::gtest_main)
vantrel_add_test(frame_pipeline_test SOURCES core/frame_pipeline_test.cpp LIBS vantrel_core GTest::gtest_main)
vantrel_add_test(live_view_feed_test SOURCES core/live_view_feed_test.cpp LIBS vantrel_core GTest::gtest_main)
vantrel_add_test(file_io_test SOURCES core/file_io_test.cpp LIBS vantrel_core GTest::gtest_main)
vantrel_add_test(image_size_test SOURCES core/image_size_test.cpp LIBS vantrel_core GTest::gtest_main)
vantrel_add_test(region_alignment SOURCES core/region_alignment_test.cpp LIBS vantrel_core GTest::gtest_main)
vantrel_add_test(capture_actions_test SOURCES core/capture_actions_test.cpp LIBS vantrel_core GTest::gtest_main)

# capture_region over the fake window system the other tests use.
vantrel_add_test(capture_region_test SOURCES core/capture_windows_test.cpp LIBS vantrel_core GTest::gtest_main)

# The settings byte format, against Python's pickle (support/pickle_reference.py).
vantrel_add_test(settings_format_test SOURCES core/settings_format_test.cpp LIBS vantrel_core GTest::gtest_main)

# The settings reader under libFuzzer with address and undefined behaviour
# sanitizers: built with clang by the script (the main build uses g++), then
# run for a few seconds from seed files.
add_test(NAME settings_reader_fuzz
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run_settings_fuzz.sh ${PROJECT_SOURCE_DIR}
          ${CMAKE_CURRENT_BINARY_DIR}/settings_reader_fuzz 10)
set_tests_properties(settings_reader_fuzz PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

# The replay's frame sources and clock (real video files made with ffmpeg when
# it is installed); the still order once more under the C locale.
vantrel_add_test(replay_core_test SOURCES core/replay_test.cpp LIBS vantrel_core GTest::gtest_main)
add_dependencies(replay_core_test vantrel-tool)
add_test(NAME ReplayStillOrderUnderTheCLocale COMMAND replay_core_test --gtest_filter=ReplayStillOrder.*)
set_tests_properties(ReplayStillOrderUnderTheCLocale PROPERTIES ENVIRONMENT "LC_ALL=C;LANG=C;QT_QPA_PLATFORM=offscreen")

# The run's plan (with vantrel-tool check) and the run engine without a window,
# on a scripted clock.
vantrel_add_test(run_plan_test SOURCES core/run_plan_test.cpp LIBS vantrel_core)
add_dependencies(run_plan_test vantrel-tool)
vantrel_add_test(run_engine_test
  SOURCES core/run_engine_test.cpp core/scripted_run_host.cpp core/scripted_run_host.h
  LIBS vantrel_core GTest::gtest_main)
