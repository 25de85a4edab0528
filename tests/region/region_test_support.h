// Helpers for the window tests of the region tools: a private working
// directory, what the modal boxes showed, a catcher for the files the window
// opens, and waiting for widgets that appear while an operation runs.
#pragma once

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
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
#include "support/modal_helper.h"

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

// What the window showed in message boxes, in order (file dialogs left out).
inline QStringList messageTexts(const ModalHelper& modals)
{
    QStringList texts;
    for (const ModalHelper::Seen& seen : modals.seen())
        if (seen.className == QLatin1String("QMessageBox"))
            texts << seen.text;
    return texts;
}

// The file dialogs the window opened, in order.
inline std::vector<ModalHelper::Seen> fileDialogs(const ModalHelper& modals)
{
    std::vector<ModalHelper::Seen> dialogs;
    for (const ModalHelper::Seen& seen : modals.seen())
        if (seen.className == QLatin1String("QFileDialog"))
            dialogs.push_back(seen);
    return dialogs;
}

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
