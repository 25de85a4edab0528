// The two selection overlays: semi-transparent frameless windows over every
// monitor. SelectRegionWidget lets the user drag a rectangle, SelectWindowWidget
// takes one click. Both close themselves on the first mouse release (or on
// Escape) and publish the result in screen coordinates (physical pixels).
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QWidget>
#include <optional>

#include "platform.h"

class QHideEvent;
class QKeyEvent;
class QMouseEvent;
class QPaintEvent;
class QShowEvent;
class QWindow;

// Mouse positions to the physical pixel. With high-DPI scaling Qt rounds a
// position to whole device-independent pixels before a widget sees it; the
// widget's native window still sees it unrounded.
class PrecisePointer final : public QObject {
public:
    void watch(QWindow* window);
    // The event's position in the widget, unrounded when the window saw it.
    QPointF position(const QMouseEvent& event) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<QPointF> last_;
};

// What both overlays share: the window over the virtual screen, Escape to
// cancel, the mapping of overlay points to screen pixels, and the cursor.
class SelectionOverlay : public QWidget {
    Q_OBJECT

public:
    // The virtual screen (bounding rectangle of all monitors) at construction.
    int SM_XVIRTUALSCREEN = 0;
    int SM_YVIRTUALSCREEN = 0;
    int SM_CXVIRTUALSCREEN = 0;
    int SM_CYVIRTUALSCREEN = 0;

protected:
    // `cursor` is set application-wide for as long as the overlay is shown;
    // nullopt leaves the cursor alone.
    SelectionOverlay(platform::WindowSystem& windowSystem, std::optional<Qt::CursorShape> cursor);

    // Shows the overlay and takes the keyboard focus. The last step of a
    // subclass's constructor, so that no event reaches a half-built overlay.
    void present();

    // The event's position in the overlay, to the physical pixel.
    QPointF pointerPosition(const QMouseEvent& event) const { return pointer_.position(event); }
    QPoint toScreen(QPointF overlayPoint) const;

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // One entry on the application's override-cursor stack, taken off again
    // when destroyed.
    class OverrideCursor final {
    public:
        explicit OverrideCursor(Qt::CursorShape shape);
        ~OverrideCursor();
        Q_DISABLE_COPY_MOVE(OverrideCursor)
    };

    std::optional<Qt::CursorShape> cursor_shape_;
    // Held while the overlay is shown; also released when an overlay that is
    // still shown is destroyed.
    std::optional<OverrideCursor> cursor_;
    QPointF logical_origin_;
    PrecisePointer pointer_;
};

class SelectRegionWidget final : public SelectionOverlay {
    Q_OBJECT

public:
    // Shows a cross cursor while the overlay is up.
    explicit SelectRegionWidget(platform::WindowSystem& windowSystem);

    // Press point and latest drag point, in overlay coordinates. Fractional:
    // with high-DPI scaling a physical pixel is a fraction of a Qt pixel.
    QPointF begin;
    QPointF end;

    // The dragged rectangle in screen coordinates; width and height stay -1
    // until the mouse button is released.
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width = -1;
    int height = -1;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class SelectWindowWidget final : public SelectionOverlay {
    Q_OBJECT

public:
    // Leaves the cursor alone.
    explicit SelectWindowWidget(platform::WindowSystem& windowSystem);

    // The clicked point in screen coordinates, -1 and -1 until the release.
    // A screen point can be negative, so `released` tells whether they hold
    // a result.
    int x = -1;
    int y = -1;
    bool released = false;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
