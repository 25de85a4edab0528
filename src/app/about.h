// The About window: version, credits, a donate button and the icon.
#pragma once

#include <QWidget>

#include "ui_about.h"

class AboutWidget : public QWidget, public Ui_aboutVantrelWidget {
    Q_OBJECT
public:
    // A top-level window that shows itself; OK or the title bar's close
    // button hide it until its owner releases it.
    AboutWidget();
};
