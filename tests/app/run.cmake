# Tests of the run through the window (run_host.cpp): start checks, the run
# loop and the run controls, driven in-process on the fake backends. The run
# engine's own tests are the core's.
add_library(vantrel_run_fixture STATIC app/run_fixture.cpp app/run_fixture.h)
target_link_libraries(vantrel_run_fixture PUBLIC vantrel_app_test_support GTest::gtest)

vantrel_add_test(run_start_test SOURCES app/run_start_test.cpp LIBS vantrel_run_fixture)
vantrel_add_test(run_loop_test SOURCES app/run_loop_test.cpp LIBS vantrel_run_fixture)
vantrel_add_test(run_controls_test SOURCES app/run_controls_test.cpp LIBS vantrel_run_fixture)

# The live view during a run: the run's captures serve its refreshes.
vantrel_add_test(run_live_view_test SOURCES app/run_live_view_test.cpp LIBS vantrel_run_fixture)
