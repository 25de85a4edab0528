// The report's plot of one split image: its similarity over the whole video,
// the threshold the run used as a line and the splits on it as dots.
#pragma once

#include <QByteArray>
#include <optional>
#include <vector>

class SimilarityTable;
struct ReplayEvent;

// A 1000x420 PNG; nothing when it cannot be drawn.
std::optional<QByteArray> replay_plot_png(const SimilarityTable& table, int image, double threshold,
                                          const std::vector<ReplayEvent>& events);
