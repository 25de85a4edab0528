/*
 * Answers modal widgets from a 10 ms timer: a tick looks up the active modal widget, records what
 * it shows in seen_, then clicks, accepts, rejects or closes it. Message boxes and file dialogs
 * have separate first-in, first-out answer queues, so the order between the two kinds does not
 * matter. answered_ keeps a widget that is still closing from being handled twice.
 */
#include "modal_helper.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <algorithm>

ModalHelper::ModalHelper()
{
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, &ModalHelper::poll);
    timer_.start();
}

ModalHelper::~ModalHelper() = default;

void ModalHelper::answerNext(QMessageBox::StandardButton button) { box_answers_.push_back(button); }

void ModalHelper::setDefaultAnswer(QMessageBox::StandardButton button) { default_answer_ = button; }

void ModalHelper::answerNextFileDialog(const QString& path) { file_answers_.push_back(path); }

void ModalHelper::setEnabled(bool enabled)
{
    // Stopping the timer leaves queued answers and records as they are, ready for when it starts
    // again.
    if (enabled)
        timer_.start();
    else
        timer_.stop();
}

QStringList ModalHelper::texts() const
{
    QStringList result;
    for (const Seen& s : seen_)
        result << s.text;
    return result;
}

bool ModalHelper::waitForSeen(std::size_t count, int timeoutMs)
{
    // qWaitFor runs the event loop, which lets the timer fire. The count includes boxes seen
    // before the call, back to the last clear().
    return QTest::qWaitFor([&] { return seen_.size() >= count; }, timeoutMs);
}

void ModalHelper::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    // Forget answered widgets that are gone; skip one that is still closing.
    answered_.erase(std::remove_if(answered_.begin(), answered_.end(),
                                   [](const QPointer<QWidget>& w) { return w.isNull() || !w->isVisible(); }),
                    answered_.end());
    if (std::any_of(answered_.begin(), answered_.end(), [&](const QPointer<QWidget>& w) { return w == modal; }))
        return;
    // Noted before answering, because the answer may run an event loop in which poll() fires
    // again; the same widget would then use up a second queued answer.
    answered_.emplace_back(modal);

    if (auto* box = qobject_cast<QMessageBox*>(modal))
        answerMessageBox(box);
    else if (auto* dialog = qobject_cast<QFileDialog*>(modal))
        answerFileDialog(dialog);
    else
        answerOtherDialog(modal);
}

void ModalHelper::answerMessageBox(QMessageBox* box)
{
    Seen s;
    s.className = QStringLiteral("QMessageBox");
    s.title = box->windowTitle();
    s.text = box->text();
    s.textFormat = box->textFormat();
    s.icon = box->icon();
    s.buttons = box->standardButtons();
    s.hasParent = box->parentWidget() != nullptr;
    // Recorded before the click, so a box opened by the click's own handlers comes later in seen_.
    seen_.push_back(s);

    QMessageBox::StandardButton answer = default_answer_;
    // A queued answer is used up even when the box turns out to lack that button.
    if (!box_answers_.empty()) {
        answer = box_answers_.front();
        box_answers_.pop_front();
    }
    if (QAbstractButton* button = answer == QMessageBox::NoButton ? nullptr : box->button(answer))
        button->click();
    else
        box->close();
}

void ModalHelper::answerFileDialog(QFileDialog* dialog)
{
    Seen s;
    s.className = QStringLiteral("QFileDialog");
    s.title = dialog->windowTitle();
    s.hasParent = dialog->parentWidget() != nullptr;
    s.fileMode = dialog->fileMode();
    s.acceptMode = dialog->acceptMode();
    s.directory = dialog->directory().absolutePath();
    s.nameFilters = dialog->nameFilters();
    seen_.push_back(s);

    QString path;
    if (!file_answers_.empty()) {
        path = file_answers_.front();
        file_answers_.pop_front();
    }
    // Reached with nothing queued as well as with a queued empty path.
    if (path.isEmpty()) {
        dialog->reject();
        return;
    }
    // Type the path into the name field as a user would, then accept.
    if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        edit->setText(path);
    else
        dialog->selectFile(path);
    // accept() is protected in QFileDialog but public in QDialog; the call is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, which checks the path
    if (dialog->isVisible())  // the dialog refused the path: give up rather than hang
        dialog->reject();
}

void ModalHelper::answerOtherDialog(QWidget* widget)
{
    Seen s;
    s.className = QString::fromLatin1(widget->metaObject()->className());
    s.title = widget->windowTitle();
    s.hasParent = widget->parentWidget() != nullptr;
    seen_.push_back(s);
    if (auto* dialog = qobject_cast<QDialog*>(widget))
        dialog->reject();
    else
        widget->close();
}
