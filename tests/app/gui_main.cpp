/*
 * Hands the program's start-up to runWindowTests and returns its status.
 */
#include "window_test_main.h"

int main(int argc, char** argv) { return runWindowTests(argc, argv); }
