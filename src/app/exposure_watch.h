// Whether a top-level widget's window is on the screen, as the window system
// reports it to Qt: a minimised window, or one on another workspace, is not
// exposed. Calls back as the window is exposed again, before Qt paints it.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <functional>

class QWidget;

class ExposureWatch final : public QObject {
public:
    ExposureWatch(QWidget& window, std::function<void()> exposedAgain);

    // False only while the window is shown but not exposed; a window that is
    // not shown at all counts as seen, as it always has.
    bool seen() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& window_;
    std::function<void()> exposed_again_;
    QPointer<QWindow> handle_;  // the native window, watched once it exists
};
