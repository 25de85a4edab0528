// A test file that needs a QApplication defines
//   int main(int argc, char** argv) { return runGuiTests(argc, argv); }
#pragma once

int runGuiTests(int argc, char** argv);
