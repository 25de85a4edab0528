# Tests of the application shell: main window layout and start-up, message
# boxes, folder choice, About window, Help and resources, and the modal helper
# the GUI tests share.
vantrel_add_test(window_test SOURCES
  window/gui_main.cpp
  window/window_fixture.h
  window/modal_helper_test.cpp
  window/layout_test.cpp
  window/messages_test.cpp
  window/browse_test.cpp
  window/about_help_test.cpp)

# The real program on the test X server.
vantrel_add_test(window_startup_x11_test SOURCES window/startup_x11_test.cpp X11)
add_dependencies(window_startup_x11_test vantrel)
