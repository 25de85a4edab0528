// The replay's plots drawn with Qt Charts.
#include <QBuffer>
#include <QChart>
#include <QGraphicsScene>
#include <QImage>
#include <QLineSeries>
#include <QPainter>
#include <QScatterSeries>
#include <QValueAxis>
#include <cmath>

#include "replay_plot_content.h"

// Turns prepared plot content into PNG bytes by building a chart off screen. Similarity and
// threshold become lines and splits become dots, all sharing one time axis and one axis fixed at 0
// to 1, so plots of different images compare directly. A scene then renders the chart into an
// image, which is encoded in memory. Nothing is returned if that encoding fails.
std::optional<QByteArray> draw_replay_plot(const ReplayPlotContent& content)
{
    auto* chart = new QChart;
    chart->setTitle(content.title);
    chart->setAnimationOptions(QChart::NoAnimation);

    auto* series = new QLineSeries;
    series->setName(content.similarity_name);
    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(content.similarity.size()));
    for (const QPointF& point : content.similarity) {
        // Frames without a similarity are NaN and are left out; the line runs straight between the
        // neighbours on either side.
        if (!std::isnan(point.y()))
            points.append(point);
    }
    series->replace(points);

    auto* line = new QLineSeries;
    line->setName(content.threshold_name);
    line->append(content.start, content.threshold);
    line->append(content.end, content.threshold);
    QPen dashed(QColor::fromRgb(THRESHOLD_LINE_COLOR));
    dashed.setStyle(Qt::DashLine);
    dashed.setWidth(THRESHOLD_LINE_WIDTH);
    line->setPen(dashed);

    auto* splits = new QScatterSeries;
    splits->setName(content.split_name);
    splits->setMarkerSize(SPLIT_DOT_SIZE);
    splits->setColor(QColor::fromRgb(SPLIT_DOT_COLOR));
    for (const QPointF& split : content.splits)
        splits->append(split);

    chart->addSeries(series);
    chart->addSeries(line);
    chart->addSeries(splits);
    auto* x = new QValueAxis;
    x->setTitleText(content.time_axis_title);
    x->setRange(content.start, content.end);
    x->setLabelFormat(QStringLiteral("%.1f"));
    auto* y = new QValueAxis;
    y->setTitleText(content.similarity_axis_title);
    y->setRange(0.0, 1.0);
    y->setTickCount(SIMILARITY_TICKS);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    // Attaching works only once the chart holds both series and axes. Unattached, a series would
    // not follow the ranges set above.
    for (QAbstractSeries* s : chart->series()) {
        s->attachAxis(x);
        s->attachAxis(y);
    }

    // The scene owns the chart.
    QGraphicsScene scene;
    scene.addItem(chart);
    const QSizeF size(REPLAY_PLOT_SIZE);
    chart->setGeometry(QRectF(QPointF(0, 0), size));
    QImage picture(REPLAY_PLOT_SIZE, QImage::Format_ARGB32);
    // A new QImage starts with undefined pixels.
    picture.fill(Qt::white);
    {
        // The painter's scope ends before the image is saved, so painting is finished by then.
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        scene.render(&painter, QRectF(QPointF(0, 0), size), QRectF(QPointF(0, 0), size));
    }
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG"))
        return std::nullopt;
    return png;
}
