// gtest main for the window's tests: a QApplication and the window's resources.
#include <QApplication>
#include <cstring>
#include <gtest/gtest.h>

#include "window_test_main.h"

int runWindowTests(int argc, char** argv)
{
    // CTest lists the tests without the test environment (no display, no
    // offscreen platform); listing needs no QApplication.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    }
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(resources);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
