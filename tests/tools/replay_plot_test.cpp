// The replay's plots as QPainter draws them where Qt has no Qt Charts, built
// into this test whatever the tool is built with, and read back from the PNG
// by the colours of what they show.
#include <QImage>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include "gui_test_main.h"
#include "replay_plot_content.h"
#include "replay_plot_painted.h"

namespace {

constexpr double NO_VALUE = std::numeric_limits<double>::quiet_NaN();

// The inside of each mark, not its antialiased edge.
bool isThresholdRed(QRgb p) { return qRed(p) > 150 && qGreen(p) < 110 && qBlue(p) < 110; }
bool isSplitGreen(QRgb p) { return qGreen(p) > 110 && qRed(p) < 90 && qBlue(p) < 120; }
bool isLineBlue(QRgb p) { return qBlue(p) > 190 && qRed(p) < 110 && qGreen(p) > 120 && qGreen(p) < 200; }
bool isText(QRgb p) { return qGray(p) < 160; }

class PaintedPlotTest : public ::testing::Test {
protected:
    // 2 to 12 s of the video at ten frames a second, similarity 0.5
    // throughout, no split.
    static ReplayPlotContent content()
    {
        ReplayPlotContent c;
        c.title = QStringLiteral("01 first split.png");
        c.time_axis_title = QStringLiteral("time in the video (s)");
        c.similarity_axis_title = QStringLiteral("similarity");
        c.start = 2.0;
        c.end = 12.0;
        c.similarity_name = QStringLiteral("similarity");
        c.threshold_name = QStringLiteral("threshold 0.90");
        c.split_name = QStringLiteral("split");
        for (int f = 0; f <= 100; ++f)
            c.similarity.emplace_back(c.start + f / 10.0, 0.5);
        c.threshold = 0.9;
        return c;
    }

    // The content drawn, as its PNG decodes.
    static QImage draw(const ReplayPlotContent& c)
    {
        const std::optional<QByteArray> png = draw_replay_plot(c);
        if (!png) {
            ADD_FAILURE() << "the plot was not drawn";
            return {};
        }
        return QImage::fromData(*png, "PNG").convertToFormat(QImage::Format_RGB32);
    }

    // Where a time and a similarity lie in the picture.
    QPointF at(const ReplayPlotContent& c, double time, double similarity) const
    {
        return {area.left() + (time - c.start) / (c.end - c.start) * area.width(),
                area.bottom() - similarity * area.height()};
    }

    // The pixels of a colour within a rectangle of the picture.
    static std::vector<QPoint> pixels(const QImage& picture, const QRect& within, bool (*colour)(QRgb))
    {
        std::vector<QPoint> found;
        const QRect inside = within & picture.rect();
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            for (int x = inside.left(); x <= inside.right(); ++x) {
                if (colour(picture.pixel(x, y)))
                    found.emplace_back(x, y);
            }
        }
        return found;
    }

    const QRectF area = painted_plot_area();
    // The plot area and the marks that may stand out of it by half their size.
    const QRect around = area.toAlignedRect().adjusted(-6, -6, 6, 6);
};

// The picture has the report's size; the axes run along the plot area's left
// and bottom edge, with a label at each tick (6 on the similarity axis, 5 on
// the time axis).
TEST_F(PaintedPlotTest, PictureAxesAndTickLabels)
{
    const ReplayPlotContent c = content();
    const QImage picture = draw(c);
    ASSERT_EQ(picture.size(), QSize(1000, 420));
    ASSERT_TRUE(QRectF(picture.rect()).contains(area));
    ASSERT_GT(area.width(), 700);
    ASSERT_GT(area.height(), 200);

    const int left = static_cast<int>(area.left());
    const int bottom = static_cast<int>(area.bottom());
    for (int y = static_cast<int>(area.top()) + 1; y < bottom; y += 5)
        EXPECT_NE(picture.pixel(left, y), qRgb(255, 255, 255)) << "similarity axis at y " << y;
    for (int x = left + 1; x < static_cast<int>(area.right()); x += 5)
        EXPECT_NE(picture.pixel(x, bottom), qRgb(255, 255, 255)) << "time axis at x " << x;

    for (int i = 0; i < 6; ++i) {
        const int y = static_cast<int>(at(c, 0, i / 5.0).y());
        EXPECT_FALSE(pixels(picture, QRect(QPoint(left - 50, y - 3), QPoint(left - 4, y + 3)), isText).empty())
            << "similarity label " << i;
    }
    for (int i = 0; i < 5; ++i) {
        const int x = static_cast<int>(at(c, c.start + i * 2.5, 0).x());
        EXPECT_FALSE(pixels(picture, QRect(QPoint(x - 8, bottom + 4), QPoint(x + 8, bottom + 22)), isText).empty())
            << "time label " << i;
    }
}

// The threshold is a dashed line at its height, from one side of the plot
// area to the other.
TEST_F(PaintedPlotTest, ThresholdLineSpansThePlotAreaAtItsHeight)
{
    for (const double threshold : {0.9, 0.35, 0.1}) {
        SCOPED_TRACE(threshold);
        ReplayPlotContent c = content();
        c.threshold = threshold;
        const QImage picture = draw(c);
        const std::vector<QPoint> red = pixels(picture, around, isThresholdRed);
        ASSERT_FALSE(red.empty());
        const double y = at(c, 0, threshold).y();
        int leftmost = picture.width();
        int rightmost = 0;
        std::vector<bool> columns(static_cast<size_t>(picture.width()), false);
        for (const QPoint& p : red) {
            EXPECT_LE(std::abs(p.y() + 0.5 - y), 1.5) << p.x() << "," << p.y();
            leftmost = std::min(leftmost, p.x());
            rightmost = std::max(rightmost, p.x());
            columns[static_cast<size_t>(p.x())] = true;
        }
        EXPECT_LE(leftmost, area.left() + 2);
        EXPECT_GE(rightmost, area.right() - 8);  // the dash pattern may end in a gap
        EXPECT_LE(rightmost, area.right());
        const auto covered = std::count(columns.begin(), columns.end(), true);
        EXPECT_GT(covered, area.width() * 0.5);
        EXPECT_LT(covered, area.width() * 0.9) << "dashed";
    }
}

// Each split is a dot of 11 pixels at its time and similarity, and nothing
// else in the plot area is of its colour.
TEST_F(PaintedPlotTest, SplitDotsAtTheirTimeAndSimilarity)
{
    ReplayPlotContent c = content();
    c.splits = {{4.0, 0.8}, {9.5, 0.3}, {7.0, 0.62}};
    const QImage picture = draw(c);
    size_t inDots = 0;
    for (const QPointF& split : c.splits) {
        SCOPED_TRACE(split.x());
        const QPointF centre = at(c, split.x(), split.y());
        const QRect box(centre.toPoint() - QPoint(10, 10), QSize(21, 21));
        const std::vector<QPoint> green = pixels(picture, box, isSplitGreen);
        ASSERT_FALSE(green.empty());
        inDots += green.size();
        QRect extent(green.front(), QSize(1, 1));
        double sumX = 0;
        double sumY = 0;
        for (const QPoint& p : green) {
            extent |= QRect(p, QSize(1, 1));
            sumX += p.x() + 0.5;
            sumY += p.y() + 0.5;
        }
        EXPECT_NEAR(sumX / green.size(), centre.x(), 1.0);
        EXPECT_NEAR(sumY / green.size(), centre.y(), 1.0);
        EXPECT_GE(extent.width(), 9);
        EXPECT_LE(extent.width(), 12);
        EXPECT_GE(extent.height(), 9);
        EXPECT_LE(extent.height(), 12);
    }
    EXPECT_EQ(pixels(picture, around, isSplitGreen).size(), inDots) << "green elsewhere in the plot area";
}

// Frames without a similarity break the line: nothing of it between two
// stretches, both stretches drawn where they lie, and a single value between
// two gaps as a dot of its own.
TEST_F(PaintedPlotTest, GapsWithoutSimilarityBreakTheLine)
{
    ReplayPlotContent c = content();
    c.similarity.clear();
    const auto similarity = [](double t) { return 0.2 + 0.05 * t; };
    for (int f = 0; f <= 100; ++f) {
        const double t = c.start + f / 10.0;
        const bool gap = f > 30 && f < 70 && f != 50;  // 5 to 9 s but for 7 s
        c.similarity.emplace_back(t, gap ? NO_VALUE : similarity(t));
    }
    const QImage picture = draw(c);
    const auto x = [&](double t) { return static_cast<int>(at(c, t, 0).x()); };
    for (const auto& [from, to] : {std::pair{5.0, 7.0}, std::pair{7.0, 9.0}}) {
        const QRect gap(QPoint(x(from) + 4, around.top()), QPoint(x(to) - 4, around.bottom()));
        EXPECT_TRUE(pixels(picture, gap, isLineBlue).empty()) << from << " to " << to;
    }
    for (const double t : {3.0, 4.9, 7.0, 9.1, 11.0}) {
        const QPoint point = at(c, t, similarity(t)).toPoint();
        EXPECT_FALSE(pixels(picture, QRect(point - QPoint(1, 3), QSize(3, 7)), isLineBlue).empty()) << t;
    }
}

// The title is drawn above the plot area: two titles make pictures that
// differ there, and only there.
TEST_F(PaintedPlotTest, TitleAboveThePlotArea)
{
    ReplayPlotContent c = content();
    c.title.clear();
    const QImage untitled = draw(c);
    c.title = QStringLiteral("02 boss door.png");
    const QImage titled = draw(c);
    ASSERT_EQ(untitled.size(), titled.size());
    int changed = 0;
    int lowest = -1;
    for (int y = 0; y < titled.height(); ++y) {
        for (int x = 0; x < titled.width(); ++x) {
            if (titled.pixel(x, y) != untitled.pixel(x, y)) {
                ++changed;
                lowest = y;
            }
        }
    }
    EXPECT_GT(changed, 50);
    EXPECT_LT(lowest, area.top());
    EXPECT_FALSE(pixels(titled, QRect(0, 0, titled.width(), static_cast<int>(area.top())), isText).empty());
}

}  // namespace

int main(int argc, char** argv) { return runGuiTests(argc, argv); }
