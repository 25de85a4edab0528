// Region selection, the region fields and region alignment.
#include "screen_region.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
// Qt Core's own wait with event processing (no test library).
#include <QtCore/qtestsupport_core.h>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Vantrel.h"
#include "capture_windows.h"
#include "frame_pipeline.h"
#include "image_forms.h"
#include "message_texts.h"
#include "region_alignment.h"

namespace {

// Places an overlay exactly over the virtual screen. Qt positions widgets in
// device-independent pixels, the virtual screen is in physical ones.
QPointF placeOverlay(QWidget& overlay, const platform::Rect& virtualScreen)
{
    const qreal ratio = overlay.devicePixelRatio();
    const QPoint origin(static_cast<int>(std::floor(virtualScreen.left / ratio)),
                        static_cast<int>(std::floor(virtualScreen.top / ratio)));
    const QSize size(static_cast<int>(std::ceil(virtualScreen.width() / ratio)),
                     static_cast<int>(std::ceil(virtualScreen.height() / ratio)));
    overlay.setGeometry(QRect(origin, size));
    return QPointF(origin);
}

// Keeps the window responsive until the overlay has published its result.
// false when the overlay was closed without one (Escape, the window
// manager's close button).
template <class Published>
bool waitForOverlay(const QWidget& overlay, Published published)
{
    while (!published()) {
        if (!overlay.isVisible())
            return false;
        QTest::qWait(1);
    }
    return true;
}

// The top-level window at a screen point once the closed overlay has really
// left the screen: never the overlay, nor anything of the frame a window
// manager had put around it. sync() has the display server unmap the
// overlay; the window manager lets go of it and tears its frame down a
// moment later. Until then the look-up can find the overlay, or the frame
// without a window in it, which is on no list of the system's windows.
// `overlayId` is the overlay's native window as it was on the screen (Qt can
// let go of it when the overlay closes).
platform::WindowHandle windowBeneathOverlay(QWidget& overlay, WId overlayId, platform::WindowSystem& windows,
                                            platform::Point point)
{
    overlay.hide();
    QGuiApplication::sync();
    // Native window ids are window-system handles only on X11; elsewhere
    // (tests on the offscreen platform) they are private counters.
    if (overlayId == 0 || QGuiApplication::platformName() != QLatin1String("xcb"))
        return windows.topLevelWindowAt(point);

    const auto overlayHandle = static_cast<platform::WindowHandle>(overlayId);
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const platform::WindowHandle found = windows.topLevelWindowAt(point);
        const std::vector<platform::WindowHandle> listed = windows.topLevelWindows();
        const auto isListed = [&listed](platform::WindowHandle window) {
            return std::find(listed.begin(), listed.end(), window) != listed.end();
        };
        const bool settled = found != overlayHandle && !isListed(overlayHandle) && (found == 0 || isListed(found));
        // A window that is on no list for good (a menu of another program
        // that bypasses the window manager) is taken after a while.
        if (settled || waited.elapsed() > 2000)
            return found;
        QTest::qWait(1);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Overlays

void PrecisePointer::watch(QWindow* window)
{
    if (window != nullptr)
        window->installEventFilter(this);
}

bool PrecisePointer::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        last_ = static_cast<QMouseEvent*>(event)->position();
        break;
    default:
        break;
    }
    return false;
}

QPointF PrecisePointer::position(const QMouseEvent& event) const
{
    // Events that did not pass through the window (synthesised ones) carry
    // their own position; the window's is used only for the same event.
    const QPointF rounded = event.position();
    if (last_ && std::abs(last_->x() - rounded.x()) <= 1.0 && std::abs(last_->y() - rounded.y()) <= 1.0)
        return *last_;
    return rounded;
}

SelectionOverlay::OverrideCursor::OverrideCursor(Qt::CursorShape shape) { QApplication::setOverrideCursor(shape); }

SelectionOverlay::OverrideCursor::~OverrideCursor() { QApplication::restoreOverrideCursor(); }

SelectionOverlay::SelectionOverlay(platform::WindowSystem& windowSystem, std::optional<Qt::CursorShape> cursor)
    : cursor_shape_(cursor)
{
    windowSystem.setProcessDpiAware();
    const platform::Rect screen = windowSystem.virtualScreen();
    SM_XVIRTUALSCREEN = screen.left;
    SM_YVIRTUALSCREEN = screen.top;
    SM_CXVIRTUALSCREEN = screen.width();
    SM_CYVIRTUALSCREEN = screen.height();
    logical_origin_ = placeOverlay(*this, screen);
    setWindowTitle(QStringLiteral(" "));
    setWindowOpacity(0.5);
    setWindowFlags(Qt::FramelessWindowHint);
}

void SelectionOverlay::present()
{
    show();
    pointer_.watch(windowHandle());
    // Escape reaches the overlay only when it has the keyboard focus.
    activateWindow();
}

void SelectionOverlay::showEvent(QShowEvent* event)
{
    if (cursor_shape_ && !cursor_)
        cursor_.emplace(*cursor_shape_);
    QWidget::showEvent(event);
}

void SelectionOverlay::hideEvent(QHideEvent* event)
{
    // Closing hides the overlay, whether by a release, Escape or the window
    // manager: the cursor goes back to what the application showed before.
    cursor_.reset();
    QWidget::hideEvent(event);
}

void SelectionOverlay::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        close();
    else
        QWidget::keyPressEvent(event);
}

// The offset is taken from where the overlay really is, so that a window
// manager that shifted it does not shift the result; normally it is the point
// itself.
QPoint SelectionOverlay::toScreen(QPointF overlayPoint) const
{
    const qreal ratio = devicePixelRatio();
    const QPointF offset = mapToGlobal(overlayPoint) - logical_origin_;
    return QPoint(static_cast<int>(std::lround(offset.x() * ratio)) + SM_XVIRTUALSCREEN,
                  static_cast<int>(std::lround(offset.y() * ratio)) + SM_YVIRTUALSCREEN);
}

SelectRegionWidget::SelectRegionWidget(platform::WindowSystem& windowSystem)
    : SelectionOverlay(windowSystem, Qt::CrossCursor)
{
    present();
}

void SelectRegionWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(QPen(QColor(QStringLiteral("red")), 2));
    // The fill is an invalid colour (what an unknown colour name gives),
    // built directly so that Qt prints no warning about the name.
    painter.setBrush(QColor());
    painter.drawRect(QRectF(begin, end));
}

void SelectRegionWidget::mousePressEvent(QMouseEvent* event)
{
    begin = pointerPosition(*event);
    end = begin;
    update();
}

void SelectRegionWidget::mouseMoveEvent(QMouseEvent* event)
{
    end = pointerPosition(*event);
    update();
}

void SelectRegionWidget::mouseReleaseEvent(QMouseEvent*)
{
    close();
    // The rectangle last drawn; the release position itself is not read.
    const QPoint first = toScreen(QPointF(std::min(begin.x(), end.x()), std::min(begin.y(), end.y())));
    const QPoint last = toScreen(QPointF(std::max(begin.x(), end.x()), std::max(begin.y(), end.y())));
    left = first.x();
    top = first.y();
    right = last.x();
    bottom = last.y();
    height = bottom - top;
    width = right - left;
}

SelectWindowWidget::SelectWindowWidget(platform::WindowSystem& windowSystem)
    : SelectionOverlay(windowSystem, std::nullopt)
{
    present();
}

void SelectWindowWidget::mouseReleaseEvent(QMouseEvent* event)
{
    close();
    const QPoint point = toScreen(pointerPosition(*event));
    x = point.x();
    y = point.y();
    released = true;
}

// ---------------------------------------------------------------------------
// Operations of the main window

bool Vantrel::chooseWindow(platform::WindowHandle found)
{
    hwnd = found;
    if (hwnd == 0)
        return false;
    hwnd_title = window_system ? QString::fromStdString(window_system->windowTitle(hwnd)) : QString();
    return true;
}

void Vantrel::selectRegion()
{
    if (!window_system)
        return;  // no display to select on

    auto overlay = std::make_unique<SelectRegionWidget>(*window_system);
    const WId overlayId = overlay->winId();
    if (!waitForOverlay(*overlay, [&overlay] { return overlay->width != -1 || overlay->height != -1; }))
        return;
    const platform::Point corner{overlay->left, overlay->top};
    const int selectedWidth = overlay->width;
    const int selectedHeight = overlay->height;
    const platform::WindowHandle beneath = windowBeneathOverlay(*overlay, overlayId, *window_system, corner);

    if (selectedWidth == 0 || selectedHeight == 0) {
        showError(message_texts::regionSizeError());
        return;
    }
    ui.widthSpinBox->setValue(selectedWidth);
    ui.heightSpinBox->setValue(selectedHeight);

    // The window under the top-left corner decides, whatever else the
    // rectangle covers.
    if (!chooseWindow(beneath))
        return;
    const platform::Rect windowRect = window_system->windowRect(hwnd);
    ui.xSpinBox->setValue(corner.x - windowRect.left);
    ui.ySpinBox->setValue(corner.y - windowRect.top);
    checkLiveImage();
}

void Vantrel::selectWindow()
{
    if (!window_system)
        return;

    auto overlay = std::make_unique<SelectWindowWidget>(*window_system);
    const WId overlayId = overlay->winId();
    if (!waitForOverlay(*overlay, [&overlay] { return overlay->released; }))
        return;
    const platform::Point clicked{overlay->x, overlay->y};
    if (!chooseWindow(windowBeneathOverlay(*overlay, overlayId, *window_system, clicked)))
        return;
    // The region is exactly the client area: its size, at the offset the
    // window's frame puts it inside the outer rectangle.
    const platform::Size client = window_system->clientSize(hwnd);
    const platform::Point offset = window_system->clientOffset(hwnd);
    ui.widthSpinBox->setValue(client.width);
    ui.heightSpinBox->setValue(client.height);
    ui.xSpinBox->setValue(offset.x);
    ui.ySpinBox->setValue(offset.y);
    checkLiveImage();
}

void Vantrel::alignRegion()
{
    if (window_title_reads_empty(window_system.get(), hwnd)) {
        showError(message_texts::regionError());
        return;
    }

    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Select Reference Image"), QString(),
        QStringLiteral("Image Files (*.png *.jpg *.jpeg *.jpe *.jp2 *.bmp *.tiff *.tif *.dib *.webp *.pbm *.pgm "
                       "*.ppm *.sr *.ras)"));
    if (path.isEmpty())
        return;

    const cv::Mat reference = read_image_file(path, cv::IMREAD_COLOR);
    if (reference.empty()) {
        showError(message_texts::alignRegionImageTypeError());
        return;
    }

    // A window that closed while the dialog was open captures black.
    const cv::Mat captureBgr = FramePipeline::bgrPicture(frames.capture(window_system.get(), hwnd, rect));

    const AlignmentMatch best = best_alignment(captureBgr, reference);
    if (best.similarity < ALIGNMENT_ACCEPTED_SIMILARITY) {
        showError(message_texts::alignmentNotMatchedError());
        return;
    }
    ui.xSpinBox->setValue(ui.xSpinBox->value() + best.location.x);
    ui.ySpinBox->setValue(ui.ySpinBox->value() + best.location.y);
    ui.widthSpinBox->setValue(best.size.width);
    ui.heightSpinBox->setValue(best.size.height);
}

// ---------------------------------------------------------------------------
// Region fields: the capture rectangle always equals X, Y, X + Width and
// Y + Height of the fields, clamped values included.

void Vantrel::updateX()
{
    rect.left = ui.xSpinBox->value();
    rect.right = ui.xSpinBox->value() + ui.widthSpinBox->value();
    checkLiveImage();
}

void Vantrel::updateY()
{
    rect.top = ui.ySpinBox->value();
    rect.bottom = ui.ySpinBox->value() + ui.heightSpinBox->value();
    checkLiveImage();
}

void Vantrel::updateWidth()
{
    rect.right = ui.xSpinBox->value() + ui.widthSpinBox->value();
    checkLiveImage();
}

void Vantrel::updateHeight()
{
    rect.bottom = ui.ySpinBox->value() + ui.heightSpinBox->value();
    checkLiveImage();
}
