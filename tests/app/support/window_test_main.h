// A test of the window defines
//   int main(int argc, char** argv) { return runWindowTests(argc, argv); }
#pragma once

int runWindowTests(int argc, char** argv);
