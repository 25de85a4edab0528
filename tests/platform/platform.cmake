# Tests of the platform layer (src/platform/). The Win32 ones are in win32/,
# built for Windows (the top-level CMakeLists.txt).

vantrel_add_test(key_names_test SOURCES platform/key_names_test.cpp LIBS vantrel_platform GTest::gtest_main)

include(${CMAKE_CURRENT_LIST_DIR}/contract/contract.cmake)

# X11 test programs: windows with known pictures, and clients that watch or
# send keys.
add_library(x11_test_window STATIC platform/x11/x11_test_window.cpp platform/x11/x11_test_window.h)
target_include_directories(x11_test_window PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/platform/x11)
target_link_libraries(x11_test_window PUBLIC vantrel_core X11::X11)
add_library(keyboard_test_clients STATIC platform/x11/x11_test_clients.cpp platform/x11/x11_test_clients.h)
target_include_directories(keyboard_test_clients PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/platform/x11)
target_link_libraries(keyboard_test_clients PUBLIC X11::X11)

# The X11 window system against Xvfb and openbox: real windows, real frames.
vantrel_add_test(x11_window_system_test X11
  SOURCES platform/x11/x11_window_system_test.cpp
  LIBS vantrel_core platform_window_system_contract x11_test_window X11::X11)
# The same captures (the contract's and the X11 ones) on screens whose pixels
# need converting: 16 bits (5-6-5) and 30 bits (10 a channel).
foreach(depth 16 30)
  add_test(NAME x11_window_system_test_depth${depth}
    COMMAND ${VANTREL_TEST_DISPLAY} $<TARGET_FILE:x11_window_system_test> --gtest_filter=Paths/CaptureTest.*:Paths/CaptureContract.*)
  set_tests_properties(x11_window_system_test_depth${depth} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_QPA_PLATFORMTHEME=;VANTREL_TEST_SCREEN=1024x768x${depth}"
    RUN_SERIAL TRUE)
endforeach()

# How the X11 backend catches X errors on its connections.
vantrel_add_test(x11_support_test X11
  SOURCES platform/x11/x11_support_test.cpp
  LIBS vantrel_platform X11::X11 GTest::gtest_main)

# The X11 keyboard facility: listening, sending, key names.
vantrel_add_test(x11_keyboard_test X11
  SOURCES platform/x11/x11_keyboard_test.cpp
  LIBS vantrel_platform platform_keyboard_contract keyboard_test_clients GTest::gtest_main)
set_property(TEST x11_keyboard_test APPEND PROPERTY ENVIRONMENT "XDG_CONFIG_HOME=${VANTREL_TEST_XDG_CONFIG}")
