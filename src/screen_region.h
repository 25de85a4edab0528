// The two selection overlays: semi-transparent frameless windows over every
// monitor. SelectRegionWidget lets the user drag a rectangle, SelectWindowWidget
// takes one click. Both close themselves on the first mouse release and
// publish the result in screen coordinates (physical pixels).
#pragma once

#include <QPoint>
#include <QPointF>
#include <QWidget>

#include "platform/platform.h"

class QKeyEvent;
class QMouseEvent;
class QPaintEvent;

class SelectRegionWidget final : public QWidget {
    Q_OBJECT

public:
    explicit SelectRegionWidget(platform::WindowSystem& windowSystem);

    // The virtual screen (bounding rectangle of all monitors) at construction.
    int SM_XVIRTUALSCREEN = 0;
    int SM_YVIRTUALSCREEN = 0;
    int SM_CXVIRTUALSCREEN = 0;
    int SM_CYVIRTUALSCREEN = 0;

    // Press point and latest drag point, in overlay coordinates.
    QPoint begin;
    QPoint end;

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
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPoint toScreen(QPoint overlayPoint) const;
    QPointF logical_origin_;
};

class SelectWindowWidget final : public QWidget {
    Q_OBJECT

public:
    explicit SelectWindowWidget(platform::WindowSystem& windowSystem);

    int SM_XVIRTUALSCREEN = 0;
    int SM_YVIRTUALSCREEN = 0;
    int SM_CXVIRTUALSCREEN = 0;
    int SM_CYVIRTUALSCREEN = 0;

    // The clicked point in screen coordinates, -1 and -1 until the release.
    // A screen point can be negative, so `released` tells whether they hold
    // a result.
    int x = -1;
    int y = -1;
    bool released = false;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPoint toScreen(QPoint overlayPoint) const;
    QPointF logical_origin_;
};

// True when there is no usable chosen window: no window system, no window
// chosen, or its title reads empty (also the case for a window that closed).
bool window_title_reads_empty(platform::WindowSystem* windowSystem, platform::WindowHandle window);
