# End-to-end tests: the built program (and the installed one) on the test X
# server, driven from outside as a runner drives it.
add_executable(e2e_timer_keylogger e2e/timer_keylogger.cpp)
target_link_libraries(e2e_timer_keylogger PRIVATE X11::X11 X11::Xi)

add_library(e2e_harness STATIC e2e/e2e_harness.cpp e2e/e2e_harness.h)
target_include_directories(e2e_harness PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(e2e_harness PUBLIC vantrel_test_support vantrel_core x11_test_window X11::X11 X11::Xtst GTest::gtest)
target_compile_definitions(e2e_harness PUBLIC E2E_TIMER_KEYLOGGER="$<TARGET_FILE:e2e_timer_keylogger>")
add_dependencies(e2e_harness e2e_timer_keylogger vantrel vantrel-tool)

vantrel_add_test(run_e2e_test X11 SOURCES e2e/run_e2e_test.cpp e2e/e2e_fixture.h LIBS e2e_harness)
# openbox without key bindings: the keys the tests press are the timer's only.
set_property(TEST run_e2e_test APPEND PROPERTY ENVIRONMENT "XDG_CONFIG_HOME=${VANTREL_TEST_XDG_CONFIG}")
set_tests_properties(run_e2e_test PROPERTIES TIMEOUT 600)

# The installation into a temporary prefix and the Debian package.
vantrel_add_test(install_test X11 SOURCES e2e/install_test.cpp LIBS e2e_harness)
target_compile_definitions(install_test PRIVATE
  CMAKE_COMMAND="${CMAKE_COMMAND}" CPACK_COMMAND="${CMAKE_CPACK_COMMAND}" BUILD_DIR="${CMAKE_BINARY_DIR}"
  VANTREL_VERSION="${PROJECT_VERSION}")
set_property(TEST install_test APPEND PROPERTY ENVIRONMENT "XDG_CONFIG_HOME=${VANTREL_TEST_XDG_CONFIG}")
set_tests_properties(install_test PROPERTIES TIMEOUT 600)

# The timer links end to end: a fake LiveSplit server over TCP, LiveSplit One
# played by Python's websockets (livesplit_one_timer.py), and a run driven by
# vantrel-tool control alone.
vantrel_add_test(timer_link_e2e_test X11 SOURCES e2e/timer_link_e2e_test.cpp e2e/e2e_fixture.h
                 LIBS e2e_harness vantrel_link_test_support)
set_property(TEST timer_link_e2e_test APPEND PROPERTY ENVIRONMENT "XDG_CONFIG_HOME=${VANTREL_TEST_XDG_CONFIG}")
set_tests_properties(timer_link_e2e_test PROPERTIES TIMEOUT 600)
