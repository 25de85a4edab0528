# Tests of the timer links and the control channel (src/link/).

# LiveSplit's server as a fake, shared with the window's tests, the
# end-to-end runs and the benchmarks.
add_library(vantrel_link_test_support STATIC link/support/fake_livesplit_server.cpp
            link/support/fake_livesplit_server.h)
target_include_directories(vantrel_link_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/link/support)
target_link_libraries(vantrel_link_test_support PUBLIC vantrel_core Qt6::Network Qt6::WebSockets)

vantrel_add_test(timer_link_config_test SOURCES link/timer_link_config_test.cpp LIBS vantrel_link GTest::gtest_main)

# The link to LiveSplit's server against fakes over TCP and WebSocket, and the
# WebSocket framing against Python's websockets (livesplit_server_fake.py).
vantrel_add_test(livesplit_server_link_test SOURCES link/livesplit_server_link_test.cpp
                 LIBS vantrel_link vantrel_link_test_support)

# The link to LiveSplit One against a LiveSplit One written in the test, and
# against Python's websockets (livesplit_one_fake.py).
vantrel_add_test(livesplit_one_link_test SOURCES link/livesplit_one_link_test.cpp LIBS vantrel_link Qt6::Test)

# The control channel: the server, the client and the socket's permissions.
vantrel_add_test(control_channel_test SOURCES link/control_channel_test.cpp
                 LIBS vantrel_link Qt6::Test Qt6::Concurrent)

# The run engine on the scripted clock with a real link to a server that takes
# the connection and never answers.
vantrel_add_test(silent_link_run_test
  SOURCES link/silent_link_run_test.cpp core/scripted_run_host.cpp core/scripted_run_host.h
  LIBS vantrel_link vantrel_link_test_support)
target_include_directories(silent_link_run_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/core)
