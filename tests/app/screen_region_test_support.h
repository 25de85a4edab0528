// Helpers for the window tests of the region tools: what the modal boxes
// showed, a catcher for the files the window opens, and waiting for widgets
// that appear while an operation runs. The working folder of their own is
// support/window_fixture.h's.
#pragma once

#include <QApplication>
#include <QDesktopServices>
#include <QImage>
#include <QLabel>
#include <QPixmap>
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

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform.h"
#include "modal_helper.h"
#include "window_fixture.h"

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace platform {
inline void PrintTo(const Rect& r, std::ostream* out)
{
    *out << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
}  // namespace platform

// Equal size, type and every value.
inline bool samePixels(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The label's picture as a 3-channel RGB matrix.
inline cv::Mat shownPicture(const QLabel& label)
{
    const QImage image = label.pixmap().toImage().convertToFormat(QImage::Format_RGB888);
    return cv::Mat(image.height(), image.width(), CV_8UC3, const_cast<uchar*>(image.bits()),
                   static_cast<size_t>(image.bytesPerLine()))
        .clone();
}

// What the live view must show for `region` of a BGR picture.
inline cv::Mat expectedLivePicture(const cv::Mat& bgrPicture, const cv::Rect& region)
{
    cv::Mat bgra;
    cv::cvtColor(bgrPicture(region), bgra, cv::COLOR_BGR2BGRA);
    cv::Mat scaled;
    cv::resize(bgra, scaled, cv::Size(240, 180));
    cv::Mat rgb;
    cv::cvtColor(scaled, rgb, cv::COLOR_BGRA2RGB);
    return rgb;
}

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
