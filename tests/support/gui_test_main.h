// A test without widgets that needs a QGuiApplication (fonts, painting,
// screens) defines
//   int main(int argc, char** argv) { return runGuiTests(argc, argv); }
#pragma once

int runGuiTests(int argc, char** argv);
