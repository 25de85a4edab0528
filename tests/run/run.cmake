# Tests of the run: start checks and plan (with vantrel-tool check), the run
# loop and the run controls, driven in-process on the fake backends, and the
# run engine without a window on a scripted clock.
add_library(vantrel_run_fixture STATIC run/run_fixture.cpp run/run_fixture.h)
target_link_libraries(vantrel_run_fixture PUBLIC vantrel_test_support GTest::gtest)

vantrel_add_test(run_plan_test SOURCES run/run_plan_test.cpp LIBS vantrel_core)
add_dependencies(run_plan_test vantrel-tool)
vantrel_add_test(run_start_test SOURCES run/run_start_test.cpp LIBS vantrel_run_fixture)
vantrel_add_test(run_loop_test SOURCES run/run_loop_test.cpp LIBS vantrel_run_fixture)
vantrel_add_test(run_controls_test SOURCES run/run_controls_test.cpp LIBS vantrel_run_fixture)

vantrel_add_test(run_engine_test
  SOURCES run/run_engine_test.cpp run/scripted_run_host.cpp run/scripted_run_host.h
  LIBS vantrel_core GTest::gtest_main)
