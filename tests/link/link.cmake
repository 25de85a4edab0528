# Tests of the timer links and the control channel (src/link/).
vantrel_add_test(timer_link_config_test SOURCES link/timer_link_config_test.cpp LIBS vantrel_link GTest::gtest_main)
vantrel_add_test(control_channel_test SOURCES link/control_channel_test.cpp
                 LIBS vantrel_link Qt6::Test Qt6::Concurrent)
