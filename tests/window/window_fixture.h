// A main window built on the fake platform, in a working folder of its own so
// that the start-up settings load sees an empty folder. Whatever the start-up
// load shows is answered and forgotten before each test begins.
#pragma once

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "Vantrel.h"
#include "support/fake_platform.h"
#include "support/modal_helper.h"

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work_dir.isValid());
        previous_dir = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(work_dir.path()));
        window = std::make_unique<Vantrel>(
            Platform{std::make_unique<FakeWindowSystem>(), std::make_unique<FakeKeyboard>()});
        startup_boxes = modals.seen();
        modals.clear();
    }

    void TearDown() override
    {
        window.reset();
        QDir::setCurrent(previous_dir);
    }

    QTemporaryDir work_dir;
    QString previous_dir;
    ModalHelper modals;
    std::vector<ModalHelper::Seen> startup_boxes;
    std::unique_ptr<Vantrel> window;
};
