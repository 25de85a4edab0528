# Region selection, region alignment, live view, Max FPS and screenshots.
vantrel_add_test(region_alignment
  SOURCES region/alignment_test.cpp
  LIBS vantrel_core GTest::gtest_main)

vantrel_add_test(region_window
  SOURCES region/region_window_test.cpp region/region_test_support.h
  LIBS vantrel_gui)

# On a private X server with a window manager, at Qt's normal scale and at
# twice that, where the overlays must still give physical pixels.
vantrel_add_test(region_x11
  SOURCES region/region_x11_test.cpp region/region_test_support.h
  LIBS vantrel_gui
  X11)
vantrel_add_test(region_x11_scaled
  SOURCES region/region_x11_test.cpp region/region_test_support.h
  LIBS vantrel_gui
  X11)
target_compile_definitions(region_x11_scaled PRIVATE REGION_TEST_SCALE_FACTOR="2")
