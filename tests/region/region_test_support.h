// Helpers for the window tests of the region tools: a private working
// directory, a closer for the modal boxes the window shows, a catcher for the
// files it opens, and waiting for widgets that appear while an operation runs.
#pragma once

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "platform/platform.h"

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace platform {
inline void PrintTo(const Rect& r, std::ostream* out)
{
    *out << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
}  // namespace platform

// Runs the test in a fresh, empty working directory, so the start-up settings
// load finds no settings file of the developer's.
class ScopedWorkingDirectory {
public:
    ScopedWorkingDirectory() : previous_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
    ~ScopedWorkingDirectory() { QDir::setCurrent(previous_); }
    QString path() const { return dir_.path(); }

private:
    QString previous_;
    QTemporaryDir dir_;
};

// Closes every message box the window shows and records its text. The file
// dialog, when one opens, is answered by `fileAnswer` (a path to choose, or
// empty to cancel) and its title and filters are recorded.
class ModalCloser : public QObject {
    Q_OBJECT

public:
    ModalCloser()
    {
        connect(&timer_, &QTimer::timeout, this, &ModalCloser::closeModals);
        timer_.start(10);
    }

    QStringList texts;            // the message boxes' texts, in order
    std::function<void()> onBox;  // runs while a box is open, before it is closed

    QString fileAnswer;
    QStringList fileDialogTitles;
    QStringList fileDialogFilters;

private slots:
    void closeModals()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible())
                continue;
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                texts << box->text();
                if (onBox)
                    onBox();
                box->done(QMessageBox::Ok);
            } else if (auto* dialog = qobject_cast<QFileDialog*>(widget)) {
                fileDialogTitles << dialog->windowTitle();
                fileDialogFilters << dialog->nameFilters();
                if (fileAnswer.isEmpty()) {
                    dialog->reject();
                } else {
                    dialog->selectFile(fileAnswer);
                    static_cast<QDialog*>(dialog)->accept();  // QFileDialog hides it
                }
            }
        }
    }

private:
    QTimer timer_;
};

// Takes the files the window opens with their default application.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    std::vector<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

// Waits, processing events, until `done` holds or the timeout passes.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// The first visible top-level widget of type T, or nullptr.
template <class T>
T* visibleTopLevel()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<T*>(widget); found && found->isVisible())
            return found;
    return nullptr;
}

// Once a visible T appears (as while a blocking operation waits) and is
// `ready`, runs `act` on it once. Keep the result alive until the operation
// has ended; it stops looking when destroyed.
template <class T>
std::unique_ptr<QTimer> whenVisible(std::function<void(T*)> act, std::function<bool(T*)> ready = nullptr)
{
    auto poll = std::make_unique<QTimer>();
    QTimer* timer = poll.get();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, ready] {
        T* found = visibleTopLevel<T>();
        if (!found || (ready && !ready(found)))
            return;
        timer->stop();
        act(found);
    });
    timer->start(5);
    return poll;
}
