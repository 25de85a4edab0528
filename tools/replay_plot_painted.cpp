/*
 * Paints a replay plot into an image and hands it back as PNG bytes. draw_replay_plot() fills the
 * picture white and then paints the title, the legend, the axes and the series in that order, so
 * that the curves lie over the grid. The plot area comes from painted_plot_area(), which reserves
 * room with the same fonts, margins and gaps that drawLegend() and drawAxes() lay their parts out
 * with, so a change on one side needs its match on the other. Positions follow from measured text
 * and therefore vary with the fonts.
 */
#include "replay_plot_painted.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <array>
#include <cmath>
#include <vector>

#include "replay_plot_content.h"

namespace {

// Qt Charts' light theme, which the Charts plots are drawn in, and the
// number of ticks its time axis has by default.
constexpr QRgb TEXT_COLOR = qRgb(0x40, 0x40, 0x44);
constexpr QRgb AXIS_COLOR = qRgb(0xd6, 0xd6, 0xd6);
constexpr QRgb GRID_COLOR = qRgb(0xe2, 0xe2, 0xe2);
constexpr QRgb SIMILARITY_LINE_COLOR = qRgb(0x20, 0x9f, 0xdf);
constexpr int SIMILARITY_LINE_WIDTH = 2;
constexpr int TIME_TICKS = 5;

constexpr double MARGIN = 20;       // around everything
constexpr double GAP = 6;           // between a label and what it labels
constexpr double TICK_LENGTH = 5;   // outside the plot area
constexpr double LEGEND_MARKER = 8;
constexpr double LEGEND_SPACING = 12;  // between two entries

// Sized in pixels and not in points, so that the text keeps its proportion to the fixed picture
// size whatever the screen's resolution.
QFont labelFont()
{
    QFont font;
    font.setPixelSize(12);
    return font;
}

QFont axisTitleFont()
{
    QFont font = labelFont();
    font.setBold(true);
    return font;
}

QFont titleFont()
{
    QFont font;
    font.setPixelSize(13);
    return font;
}

QString similarityLabel(double value) { return QString::number(value, 'f', 2); }
QString timeLabel(double value) { return QString::asprintf("%.1f", value); }

// The title's line, then the legend's.
double titleTop() { return MARGIN + GAP; }
// With a title 16 high, 26 + 16 + 18 puts the legend at 60. painted_plot_area() counts on from the
// same value, which keeps the legend and the plot apart.
double legendTop() { return titleTop() + QFontMetricsF(titleFont()).height() + 3 * GAP; }

// Measures the whole row first, since it can only be centred once its width is known, then draws
// it from left to right. The second loop advances x by the same parts that the first one adds up.
void drawLegend(QPainter& painter, const ReplayPlotContent& content)
{
    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    struct Entry {
        QString name;
        QRgb color;
    };
    const std::array<Entry, 3> entries{{{content.similarity_name, SIMILARITY_LINE_COLOR},
                                        {content.threshold_name, THRESHOLD_LINE_COLOR},
                                        {content.split_name, SPLIT_DOT_COLOR}}};
    double width = 0;
    for (const Entry& entry : entries)
        width += LEGEND_MARKER + GAP + metrics.horizontalAdvance(entry.name);
    // Spacing stands between the entries and not after the last: three entries take 2 * 12 = 24.
    width += LEGEND_SPACING * (entries.size() - 1);
    double x = std::round((REPLAY_PLOT_SIZE.width() - width) / 2);
    const double rowHeight = metrics.height();
    const double top = legendTop();
    painter.setFont(font);
    for (const Entry& entry : entries) {
        // An outline of width 1 is centred on its path. With a whole x, corners at half pixels and
        // a side of 7 cover exactly 8 pixels instead of blurring over 9.
        const QRectF marker(x + 0.5, std::round(top + (rowHeight - LEGEND_MARKER) / 2) + 0.5, LEGEND_MARKER - 1,
                            LEGEND_MARKER - 1);
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(QColor::fromRgb(entry.color));
        painter.drawRect(marker);
        x += LEGEND_MARKER + GAP;
        const double advance = metrics.horizontalAdvance(entry.name);
        painter.setPen(QColor::fromRgb(TEXT_COLOR));
        painter.drawText(QRectF(x, top, advance + 1, rowHeight), Qt::AlignLeft | Qt::AlignVCenter, entry.name);
        x += advance + LEGEND_SPACING;
    }
}

// The time axis along the bottom, the similarity axis along the left, each
// with its grid lines, tick labels and title.
void drawAxes(QPainter& painter, const ReplayPlotContent& content, const QRectF& area)
{
    const QFontMetricsF labels(labelFont());
    const QFontMetricsF titles(axisTitleFont());
    const QPen grid(QColor::fromRgb(GRID_COLOR), 1);
    const QPen axis(QColor::fromRgb(AXIS_COLOR), 1);
    const QColor text = QColor::fromRgb(TEXT_COLOR);

    painter.setFont(labelFont());
    for (int i = 0; i < TIME_TICKS; ++i) {
        // Dividing by one less than the number of ticks puts a tick on both edges: the fractions
        // are 0, 0.25, 0.5, 0.75 and 1, so a range from 0 to 120 is labelled 0.0, 30.0, 60.0, 90.0
        // and 120.0.
        const double fraction = static_cast<double>(i) / (TIME_TICKS - 1);
        // On the middle of a pixel, a line of width 1 fills one pixel column and stays sharp under
        // antialiasing.
        const double x = std::round(area.left() + fraction * area.width()) + 0.5;
        painter.setPen(grid);
        painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom() + TICK_LENGTH));
        const QString label = timeLabel(content.start + fraction * (content.end - content.start));
        const double width = labels.horizontalAdvance(label) + 2;
        painter.setPen(text);
        painter.drawText(QRectF(x - width / 2, area.bottom() + TICK_LENGTH, width, labels.height()), Qt::AlignCenter,
                         label);
    }
    for (int i = 0; i < SIMILARITY_TICKS; ++i) {
        const double value = static_cast<double>(i) / (SIMILARITY_TICKS - 1);
        // Picture coordinates grow downwards, so the value is taken off the bottom: 0.2 in an area
        // 250 high lies 50 above it.
        const double y = std::round(area.bottom() - value * area.height()) + 0.5;
        painter.setPen(grid);
        painter.drawLine(QPointF(area.left() - TICK_LENGTH, y), QPointF(area.right(), y));
        const QString label = similarityLabel(value);
        const double width = labels.horizontalAdvance(label) + 2;
        painter.setPen(text);
        painter.drawText(QRectF(area.left() - TICK_LENGTH - GAP / 2 - width, y - labels.height() / 2, width,
                                labels.height()),
                         Qt::AlignRight | Qt::AlignVCenter, label);
    }
    // Drawn after the grid, because the axis lines fall on the same pixels as the grid lines of
    // the start time and of similarity 0 and have to cover them.
    painter.setPen(axis);
    painter.drawLine(QPointF(area.left() + 0.5, area.top()), QPointF(area.left() + 0.5, area.bottom() + 0.5));
    painter.drawLine(QPointF(area.left(), area.bottom() + 0.5), QPointF(area.right(), area.bottom() + 0.5));

    painter.setFont(axisTitleFont());
    painter.setPen(text);
    const double timeTitleTop = area.bottom() + TICK_LENGTH + labels.height() + GAP / 2;
    painter.drawText(QRectF(area.left(), timeTitleTop, area.width(), titles.height()), Qt::AlignCenter,
                     content.time_axis_title);
    // Read from the bottom up, as on the Charts plots.
    painter.save();
    // After the quarter turn, local x runs up the picture and local y to the right. The title's
    // rectangle is therefore as wide as the area is high and begins half of that before the
    // origin, which centres it on the axis.
    painter.translate(MARGIN + GAP, area.center().y());
    painter.rotate(-90);
    painter.drawText(QRectF(-area.height() / 2, 0, area.height(), titles.height()), Qt::AlignCenter,
                     content.similarity_axis_title);
    painter.restore();
}

// The similarity as a line that breaks where it has no value, the threshold
// as a dashed line, the splits as dots; all within the plot area.
void drawSeries(QPainter& painter, const ReplayPlotContent& content, const QRectF& area)
{
    // Divides the times below, so end has to lie above start.
    const double span = content.end - content.start;
    // Maps a time and a similarity to a place in the picture. With start 10 and end 110, time 35
    // lies a quarter of the width from the left; similarity 1 lands on the top edge.
    const auto at = [&](const QPointF& point) {
        return QPointF(area.left() + (point.x() - content.start) / span * area.width(),
                       area.bottom() - point.y() * area.height());
    };
    painter.save();
    // Cuts off what would run over the labels, such as the outer half of a dot on the edge.
    painter.setClipRect(area);
    painter.setBrush(Qt::NoBrush);

    // A stretch of one value between two gaps would draw nothing: it shows
    // as a dot.
    QPainterPath line;
    std::vector<QPointF> lone;
    int stretch = 0;  // values in the stretch drawn so far
    for (const QPointF& point : content.similarity) {
        // A gap closes the stretch, and the next value begins with moveTo(), so no line bridges
        // it. The values 0.5, NaN, 0.7, 0.8 give one dot and one line.
        if (!std::isfinite(point.x()) || !std::isfinite(point.y())) {
            if (stretch == 1)
                lone.push_back(line.currentPosition());
            stretch = 0;
            continue;
        }
        if (stretch == 0)
            line.moveTo(at(point));
        else
            line.lineTo(at(point));
        ++stretch;
    }
    // The last stretch has no gap behind it to close it, so it is checked once more.
    if (stretch == 1)
        lone.push_back(line.currentPosition());
    const QColor similarityColor = QColor::fromRgb(SIMILARITY_LINE_COLOR);
    QPen similarityPen(similarityColor, SIMILARITY_LINE_WIDTH);
    similarityPen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(similarityPen);
    painter.drawPath(line);
    painter.setPen(Qt::NoPen);
    painter.setBrush(similarityColor);
    // The sizes given are radii: the dot is 4 across, twice the line's width.
    for (const QPointF& point : lone)
        painter.drawEllipse(point, SIMILARITY_LINE_WIDTH, SIMILARITY_LINE_WIDTH);
    painter.setBrush(Qt::NoBrush);

    QPen dashed(QColor::fromRgb(THRESHOLD_LINE_COLOR), THRESHOLD_LINE_WIDTH);
    dashed.setStyle(Qt::DashLine);
    painter.setPen(dashed);
    painter.drawLine(at(QPointF(content.start, content.threshold)), at(QPointF(content.end, content.threshold)));

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgb(SPLIT_DOT_COLOR));
    for (const QPointF& split : content.splits) {
        if (std::isfinite(split.x()) && std::isfinite(split.y()))
            painter.drawEllipse(at(split), SPLIT_DOT_SIZE / 2.0, SPLIT_DOT_SIZE / 2.0);
    }
    painter.restore();
}

}  // namespace

QRectF painted_plot_area()
{
    const QFontMetricsF labels(labelFont());
    const QFontMetricsF titles(axisTitleFont());
    const double width = REPLAY_PLOT_SIZE.width();
    const double height = REPLAY_PLOT_SIZE.height();
    // Room for the similarity axis' title and its widest label on the left,
    // for half a time label on the right, for the time labels and the axis
    // title below, and for the legend and half a similarity label above.
    const double left = std::round(MARGIN + GAP + titles.height() + GAP + labels.horizontalAdvance(similarityLabel(1.0))
                                   + GAP / 2 + TICK_LENGTH);
    const double right = width - 2 * MARGIN;
    // With labels 15 high and the legend at 60 this is 60 + 15 + 18 + 7.5 = 100.5, rounded to 101.
    // Whole edges let the grid and axis lines of drawAxes() meet on the same pixels.
    const double top = std::round(legendTop() + labels.height() + 3 * GAP + labels.height() / 2);
    // Takes off, from the picture's lower edge upwards, what drawAxes() adds below the area: the
    // ticks, the time labels, half a gap and the axis title.
    const double bottom = std::round(height - MARGIN - GAP - titles.height() - GAP / 2 - labels.height() - TICK_LENGTH);
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

std::optional<QByteArray> draw_replay_plot(const ReplayPlotContent& content)
{
    QImage picture(REPLAY_PLOT_SIZE, QImage::Format_ARGB32);
    if (picture.isNull())
        return std::nullopt;
    picture.fill(Qt::white);
    {
        // The painter lives in its own block so that painting has ended before the picture is
        // saved.
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const QRectF area = painted_plot_area();

        painter.setFont(titleFont());
        painter.setPen(QColor::fromRgb(TEXT_COLOR));
        const QRectF titleLine(MARGIN, titleTop(), REPLAY_PLOT_SIZE.width() - 2 * MARGIN,
                               QFontMetricsF(titleFont()).height());
        // A title too long for the line loses its middle and keeps its beginning and end.
        painter.drawText(titleLine, Qt::AlignCenter,
                         QFontMetricsF(titleFont()).elidedText(content.title, Qt::ElideMiddle, titleLine.width()));
        drawLegend(painter, content);
        drawAxes(painter, content, area);
        drawSeries(painter, content, area);
    }
    QByteArray png;
    QBuffer buffer(&png);
    // The buffer writes into png; when opening or encoding fails, the caller gets nothing rather
    // than a partial picture.
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG"))
        return std::nullopt;
    return png;
}
