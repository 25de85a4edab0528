// gtest main for tests that need a QApplication; link it instead of gtest_main.
#include <QApplication>
#include <cstring>
#include <gtest/gtest.h>

#include "gui_test_main.h"

int runGuiTests(int argc, char** argv)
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
