/*
 * Gathers what a split image's plot shows, apart from any drawing. Times and similarities come
 * from the table, dots from the run's events, and the result goes to draw_replay_plot() for
 * encoding. Which events count as splits is decided here too.
 */
#include "replay_plot_content.h"

#include <algorithm>

#include "file_io.h"
#include "replay_plot.h"
#include "replay_report.h"

bool is_split_event(const ReplayEvent& e)
{
    return e.event == QLatin1String("split") || e.event == QLatin1String("pause key")
           || e.event == QLatin1String("dummy");
}

// `image` indexes the table unchecked, so it must be valid, and its similarities must cover every
// frame time.
ReplayPlotContent replay_plot_content(const SimilarityTable& table, int image, double threshold,
                                      const std::vector<ReplayEvent>& events)
{
    const std::vector<double>& times = table.times();
    const std::vector<double>& sim = table.similarities()[static_cast<size_t>(image)];
    const QString& name = table.names().at(image);

    ReplayPlotContent content;
    content.title = display_text(name);
    content.time_axis_title = QStringLiteral("time in the video (s)");
    content.similarity_axis_title = QStringLiteral("similarity");
    content.start = times.empty() ? 0.0 : times.front();
    // Keeps the time axis from having zero width: a single frame at 12.5 gives 12.5 to 12.501, no
    // frames 0 to 1.
    content.end = times.empty() ? 1.0 : std::max(times.back(), content.start + 0.001);
    content.similarity_name = QStringLiteral("similarity");
    content.threshold_name = QStringLiteral("threshold %1").arg(QString::number(threshold, 'f', 2));
    content.split_name = QStringLiteral("split");
    content.similarity.reserve(times.size());
    for (size_t f = 0; f < times.size(); ++f)
        content.similarity.emplace_back(times[f], sim[f]);
    content.threshold = threshold;
    // An event without an image matches no name. One without a similarity gets its dot on the
    // threshold line.
    for (const ReplayEvent& e : events) {
        if (is_split_event(e) && e.image == name)
            content.splits.emplace_back(e.time, e.similarity.value_or(threshold));
    }
    return content;
}

std::optional<QByteArray> replay_plot_png(const SimilarityTable& table, int image, double threshold,
                                          const std::vector<ReplayEvent>& events)
{
    return draw_replay_plot(replay_plot_content(table, image, threshold, events));
}
