# Region selection, region alignment, live view, Max FPS and screenshots.
vantrel_add_test(region_alignment
  SOURCES region/alignment_test.cpp
  LIBS vantrel_core GTest::gtest_main)

vantrel_add_test(region_window
  SOURCES region/region_window_test.cpp region/region_test_support.h
  LIBS vantrel_gui)
