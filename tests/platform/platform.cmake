# Tests of the platform layer.

# The X11 window system against Xvfb and openbox: real windows, real frames.
vantrel_add_test(x11_window_system_test X11
  SOURCES platform/x11_window_system_test.cpp platform/x11_test_window.cpp platform/x11_test_window.h
  LIBS vantrel_core X11::X11)
# The same captures on screens whose pixels need converting: 16 bits (5-6-5)
# and 30 bits (10 a channel).
foreach(depth 16 30)
  add_test(NAME x11_window_system_test_depth${depth}
    COMMAND ${VANTREL_TEST_DISPLAY} $<TARGET_FILE:x11_window_system_test> --gtest_filter=Paths/CaptureTest.*)
  set_tests_properties(x11_window_system_test_depth${depth} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_QPA_PLATFORMTHEME=;VANTREL_TEST_SCREEN=1024x768x${depth}"
    RUN_SERIAL TRUE)
endforeach()

# capture_region over the fake window system the other tests use.
vantrel_add_test(capture_region_test SOURCES platform/capture_region_test.cpp LIBS vantrel_core GTest::gtest_main)

# How the X11 backend catches X errors on its connections.
vantrel_add_test(x11_support_test X11
  SOURCES platform/x11_support_test.cpp
  LIBS vantrel_platform X11::X11 GTest::gtest_main)
