// gtest main for tests that need a QGuiApplication; link it instead of gtest_main.
#include <QGuiApplication>
#include <cstring>
#include <gtest/gtest.h>

#include "gui_test_main.h"

int runGuiTests(int argc, char** argv)
{
    // CTest lists the tests without the test environment (no display, no
    // offscreen platform); listing needs no QGuiApplication.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    }
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
