// Answers the modal boxes and dialogs that the code under test opens, and
// records what they showed. Create one before the code that opens them:
//
//     ModalHelper modals;                       // answers everything with OK
//     modals.answerNext(QMessageBox::No);       // ...except the next box
//     modals.answerNextFileDialog("/tmp/x.pkl");// the next file dialog picks a path
//     window.saveSettings();
//     ASSERT_EQ(modals.seen().size(), 1u);
//     EXPECT_EQ(modals.seen()[0].text, "...");
//
// It watches QApplication::activeModalWidget() from a timer on the GUI thread,
// so it works inside the nested event loop of QDialog::exec(). Qt's own file
// dialogs are needed (QT_QPA_PLATFORMTHEME unset), as every GUI test here has.
#pragma once

#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <optional>
#include <vector>

class ModalHelper : public QObject {
    Q_OBJECT
public:
    // What one modal box or dialog showed when it was answered.
    struct Seen {
        QString className;  // "QMessageBox", "QFileDialog", ...
        QString title;      // window title
        QString text;       // QMessageBox::text(); empty for other dialogs
        Qt::TextFormat textFormat = Qt::AutoText;  // QMessageBox::textFormat()
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;  // a message box's standard buttons
        bool hasParent = false;
        // File dialogs only.
        QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
        QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
        QString directory;  // the directory the dialog started in
        QStringList nameFilters;
    };

    // Answer used when nothing is queued: OK for message boxes (falling back to
    // closing the box when it has no OK button), cancel for file dialogs.
    ModalHelper();
    ~ModalHelper() override;

    // The next message box is answered by clicking this standard button.
    // QMessageBox::NoButton closes it as the title bar's close button does;
    // a button the box lacks does the same.
    void answerNext(QMessageBox::StandardButton button);
    void setDefaultAnswer(QMessageBox::StandardButton button);

    // The next file dialog selects this path (file or directory) and is
    // accepted; an empty path cancels it.
    void answerNextFileDialog(const QString& path);

    // Everything answered so far, in order, and its message texts.
    const std::vector<Seen>& seen() const { return seen_; }
    QStringList texts() const;
    void clear() { seen_.clear(); }

    // A test that handles a box itself switches the helper off meanwhile.
    void setEnabled(bool enabled);

    // Processes events until `count` boxes/dialogs have been answered in total.
    bool waitForSeen(std::size_t count, int timeoutMs = 10000);

private:
    void poll();
    void answerMessageBox(QMessageBox* box);
    void answerFileDialog(QFileDialog* dialog);
    void answerOtherDialog(QWidget* dialog);

    QTimer timer_;
    std::deque<QMessageBox::StandardButton> box_answers_;
    std::deque<QString> file_answers_;
    QMessageBox::StandardButton default_answer_ = QMessageBox::Ok;
    std::vector<Seen> seen_;
    std::vector<QPointer<QWidget>> answered_;  // answered but maybe not yet hidden
};
