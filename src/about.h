// The About window.
#pragma once

#include <QWidget>

class AboutWidget : public QWidget {
    Q_OBJECT
public:
    AboutWidget();
};
