# Tests of the application shell: main window layout and start-up, message
# boxes, About window and Help, and the modal helper the GUI tests share.
vantrel_add_test(modal_helper_test SOURCES window/modal_helper_test.cpp)
