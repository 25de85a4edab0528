// gtest main for tests that need a QApplication; link it instead of gtest_main.
#include <QApplication>
#include <gtest/gtest.h>

#include "gui_test_main.h"

int runGuiTests(int argc, char** argv)
{
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(resources);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
