/*
 * Follows a widget to its native window in two stages: the widget's Show event leads to the native
 * window, whose Expose events then trigger the callback.
 */
#include "exposure_watch.h"

#include <QEvent>
#include <QWidget>

ExposureWatch::ExposureWatch(QWidget& window, std::function<void()> exposedAgain)
    : window_(window), exposed_again_(std::move(exposedAgain))
{
    window_.installEventFilter(this);
}

bool ExposureWatch::seen() const
{
    const QWindow* handle = window_.windowHandle();
    return !window_.isVisible() || handle == nullptr || handle->isExposed();
}

bool ExposureWatch::eventFilter(QObject* watched, QEvent* event)
{
    // The native window exists by the time the widget is shown.
    if (watched == &window_ && event->type() == QEvent::Show && handle_ != window_.windowHandle()) {
        // The filter moves with the widget to a new native window; the QPointer is null if the old
        // one is already destroyed.
        if (handle_)
            handle_->removeEventFilter(this);
        handle_ = window_.windowHandle();
        if (handle_)
            handle_->installEventFilter(this);
    } else if (watched == handle_ && event->type() == QEvent::Expose && handle_->isExposed()) {
        exposed_again_();
    }
    // No event is consumed, so Qt still handles the Expose event after the callback.
    return false;
}
