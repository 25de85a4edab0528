# Tests of the timer links and the control channel (src/link/).
vantrel_add_test(timer_link_config_test SOURCES link/timer_link_config_test.cpp LIBS vantrel_link GTest::gtest_main)

# The link to LiveSplit's server against fakes over TCP and WebSocket, and the
# WebSocket framing against Python's websockets (livesplit_server_fake.py).
vantrel_add_test(livesplit_server_link_test SOURCES link/livesplit_server_link_test.cpp LIBS vantrel_link)

# The link to LiveSplit One against a LiveSplit One written in the test, and
# against Python's websockets (livesplit_one_fake.py).
vantrel_add_test(livesplit_one_link_test SOURCES link/livesplit_one_link_test.cpp LIBS vantrel_link Qt6::Test)

# The control channel: the server, the client and the socket's permissions.
vantrel_add_test(control_channel_test SOURCES link/control_channel_test.cpp
                 LIBS vantrel_link Qt6::Test Qt6::Concurrent)
