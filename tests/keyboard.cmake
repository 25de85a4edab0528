# Tests of the keyboard facility and the timer hotkey rows.
vantrel_add_test(key_names_test
  SOURCES keyboard/key_names_test.cpp
  LIBS vantrel_platform GTest::gtest_main)

add_library(keyboard_test_clients STATIC keyboard/x11_test_clients.cpp keyboard/x11_test_clients.h)
target_link_libraries(keyboard_test_clients PUBLIC X11::X11)

vantrel_add_test(x11_keyboard_test X11
  SOURCES keyboard/x11_keyboard_test.cpp
  LIBS vantrel_platform keyboard_test_clients GTest::gtest_main)
# openbox without key bindings for the keyboard tests.
set_property(TEST x11_keyboard_test APPEND PROPERTY ENVIRONMENT "XDG_CONFIG_HOME=${CMAKE_CURRENT_SOURCE_DIR}/keyboard/xdg-config")

vantrel_add_test(hotkey_rows_test
  SOURCES keyboard/hotkey_rows_test.cpp
  LIBS vantrel_gui)

add_executable(quit_while_waiting keyboard/quit_while_waiting.cpp)
target_link_libraries(quit_while_waiting PRIVATE vantrel_gui)

vantrel_add_test(hotkey_rows_x11_test X11
  SOURCES keyboard/hotkey_rows_x11_test.cpp
  LIBS vantrel_gui keyboard_test_clients)
target_compile_definitions(hotkey_rows_x11_test PRIVATE QUIT_WHILE_WAITING="$<TARGET_FILE:quit_while_waiting>")
add_dependencies(hotkey_rows_x11_test quit_while_waiting)
set_property(TEST hotkey_rows_x11_test APPEND PROPERTY ENVIRONMENT "XDG_CONFIG_HOME=${CMAKE_CURRENT_SOURCE_DIR}/keyboard/xdg-config")
