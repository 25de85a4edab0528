// The replay's plots drawn with QPainter, for a Qt without Charts: the same
// title, axes, series and legend as the Qt Charts ones.
#pragma once

#include <QRectF>

// Where the painted plot puts its data in the picture: the time range from
// left to right, similarity 0 at the bottom to 1 at the top. It depends on
// the fonts, so it needs the application's fonts to be there.
QRectF painted_plot_area();
