/*
 * Hands the program's arguments to runGuiTests() and returns its result as exit status.
 */
#include "support/gui_test_main.h"

int main(int argc, char** argv) { return runGuiTests(argc, argv); }
