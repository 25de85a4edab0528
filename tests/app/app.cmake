# Tests of the main window (src/app/), one file per module where a module has
# its own: the layout and start-up (Vantrel.cpp), message boxes
# (error_messages.cpp), the folder choice, About and Help, the region tools
# (screen_region.cpp), the hotkey rows (hotkeys.cpp) and settings files
# (settings_file.cpp). The run's tests through the window (run_host.cpp) are in
# run.cmake.
vantrel_add_test(window_test SOURCES
  app/gui_main.cpp
  app/modal_helper_test.cpp
  app/vantrel_layout_test.cpp
  app/error_messages_test.cpp
  app/vantrel_browse_test.cpp
  app/about_help_test.cpp
  LIBS vantrel_app_test_support)

# The real program on the test X server.
vantrel_add_test(window_startup_x11_test SOURCES app/startup_x11_test.cpp LIBS vantrel_app_test_support X11)
add_dependencies(window_startup_x11_test vantrel)

# Region selection, live view, Max FPS and screenshots.
vantrel_add_test(region_window
  SOURCES app/screen_region_test.cpp app/screen_region_test_support.h
  LIBS vantrel_app_test_support)
# On a private X server with a window manager, at Qt's normal scale and at
# twice that, where the overlays must still give physical pixels.
vantrel_add_test(region_x11
  SOURCES app/screen_region_x11_test.cpp app/screen_region_test_support.h
  LIBS vantrel_app_test_support
  X11)
vantrel_add_test(region_x11_scaled
  SOURCES app/screen_region_x11_test.cpp app/screen_region_test_support.h
  LIBS vantrel_app_test_support
  X11)
target_compile_definitions(region_x11_scaled PRIVATE REGION_TEST_SCALE_FACTOR="2")

# The five timer hotkey rows, with a fake keyboard and on the test X server.
vantrel_add_test(hotkey_rows_test SOURCES app/hotkeys_test.cpp LIBS vantrel_app_test_support)

add_executable(quit_while_waiting app/quit_while_waiting.cpp)
target_link_libraries(quit_while_waiting PRIVATE vantrel_app)

vantrel_add_test(hotkey_rows_x11_test X11
  SOURCES app/hotkeys_x11_test.cpp
  LIBS vantrel_app_test_support keyboard_test_clients)
target_compile_definitions(hotkey_rows_x11_test PRIVATE QUIT_WHILE_WAITING="$<TARGET_FILE:quit_while_waiting>")
add_dependencies(hotkey_rows_x11_test quit_while_waiting)
set_property(TEST hotkey_rows_x11_test APPEND PROPERTY ENVIRONMENT "XDG_CONFIG_HOME=${VANTREL_TEST_XDG_CONFIG}")

# The timer link through the window: runs whose commands go to a fake LiveSplit
# server (tests/link/support), the runner's actions on the timer, the hotkeys
# and the status bar while linked, the Timer menu and its dialog.
vantrel_add_test(timer_link_window_test SOURCES app/timer_link_window_test.cpp
                 LIBS vantrel_run_fixture vantrel_link_test_support)

# Settings files through the window: the start-up load, loading into every
# control, change tracking, Save and Save As, the close question.
vantrel_add_test(settings_window_test SOURCES app/settings_file_test.cpp LIBS vantrel_app_test_support)

# Qt's own event dispatcher for the program, where no GTK theme needs GLib's.
vantrel_add_test(event_dispatcher_test SOURCES app/event_dispatcher_test.cpp LIBS vantrel_app GTest::gtest_main)
