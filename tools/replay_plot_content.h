// What a replay plot shows, taken from the replay once for both ways of
// drawing it: with Qt Charts (replay_plot_charts.cpp), or with QPainter
// (replay_plot_painted.cpp) where Qt comes without Charts. The build links
// one of them.
#pragma once

#include <QByteArray>
#include <QPointF>
#include <QRgb>
#include <QSize>
#include <QString>
#include <optional>
#include <vector>

class SimilarityTable;
struct ReplayEvent;

inline constexpr QSize REPLAY_PLOT_SIZE(1000, 420);
inline constexpr QRgb THRESHOLD_LINE_COLOR = qRgb(200, 40, 40);
inline constexpr int THRESHOLD_LINE_WIDTH = 2;
inline constexpr QRgb SPLIT_DOT_COLOR = qRgb(20, 150, 60);
inline constexpr int SPLIT_DOT_SIZE = 11;
inline constexpr int SIMILARITY_TICKS = 6;  // 0.0, 0.2, ... 1.0

struct ReplayPlotContent {
    QString title;  // as shown
    QString time_axis_title;
    QString similarity_axis_title;
    // The time axis runs from start to end; similarity from 0 to 1.
    double start = 0.0;
    double end = 1.0;
    // The legend's names of the three series.
    QString similarity_name;
    QString threshold_name;
    QString split_name;
    // Each frame's time and similarity; NaN where the image has none.
    std::vector<QPointF> similarity;
    double threshold = 0.0;
    // Each split on the image: its time and similarity.
    std::vector<QPointF> splits;
};

// The plot of split image `image` of the table.
ReplayPlotContent replay_plot_content(const SimilarityTable& table, int image, double threshold,
                                      const std::vector<ReplayEvent>& events);

// The content drawn at REPLAY_PLOT_SIZE as PNG; nothing when it cannot be
// drawn.
std::optional<QByteArray> draw_replay_plot(const ReplayPlotContent& content);

// Whether the run moved to the next split image at the event (a split, a
// pause key split or a dummy split).
bool is_split_event(const ReplayEvent& e);
