// The modal helper itself: other tests rely on it to answer boxes and dialogs.
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "modal_helper.h"

TEST(ModalHelper, AnswersMessageBoxesInOrderAndRecordsThem)
{
    ModalHelper modals;
    // Answers are queued before the boxes appear and used up in order. Two are queued for three
    // boxes, so the third shows what the helper does by default.
    modals.answerNext(QMessageBox::No);
    modals.answerNext(QMessageBox::NoButton);

    // Shows a box and returns the standard button that closed it. exec() blocks, so the helper has
    // to answer from within the box's event loop.
    const auto ask = [](const QString& text) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Question"), text,
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        return box.exec();
    };
    EXPECT_EQ(ask(QStringLiteral("first")), QMessageBox::No);
    EXPECT_EQ(ask(QStringLiteral("second")), QMessageBox::Cancel);  // closed: the escape button
    EXPECT_EQ(ask(QStringLiteral("third")), QMessageBox::Cancel);   // no OK button: closed

    // Checked with ASSERT, because the records are indexed below.
    ASSERT_EQ(modals.seen().size(), 3u);
    EXPECT_EQ(modals.texts(), (QStringList{"first", "second", "third"}));
    EXPECT_EQ(modals.seen()[0].title, QStringLiteral("Question"));
    EXPECT_EQ(modals.seen()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(modals.seen()[0].buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_FALSE(modals.seen()[0].hasParent);
}

TEST(ModalHelper, AnswersFileDialogsWithAPathOrCancels)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("images")));
    const QString images = dir.filePath(QStringLiteral("images"));

    ModalHelper modals;
    // One path for two dialogs: the first returns it, while the second finds no answer, is
    // cancelled and gives an empty string.
    modals.answerNextFileDialog(images);
    EXPECT_EQ(QFileDialog::getExistingDirectory(nullptr, QStringLiteral("Pick")), images);
    EXPECT_EQ(QFileDialog::getExistingDirectory(nullptr, QStringLiteral("Pick")), QString());

    const QString file = dir.filePath(QStringLiteral("a.pkl"));
    // The file does not exist, which a save dialog accepts.
    modals.answerNextFileDialog(file);
    EXPECT_EQ(QFileDialog::getSaveFileName(nullptr, QStringLiteral("Save"), QString(), QStringLiteral("PKL (*.pkl)")),
              file);

    // The cancelled dialog is recorded too, so the save dialog is at index 2.
    ASSERT_EQ(modals.seen().size(), 3u);
    EXPECT_EQ(modals.seen()[0].className, QStringLiteral("QFileDialog"));
    EXPECT_EQ(modals.seen()[0].title, QStringLiteral("Pick"));
    EXPECT_EQ(modals.seen()[2].acceptMode, QFileDialog::AcceptSave);
    EXPECT_EQ(modals.seen()[2].nameFilters, QStringList{QStringLiteral("PKL (*.pkl)")});
}

