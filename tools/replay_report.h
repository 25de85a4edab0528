// What vantrel-tool replay learns beyond the events: the similarity of every
// frame with every split image and the reset image, the thresholds that would
// tell each split image's moment apart, and the report folder (CSV, plots,
// HTML page).
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "frame_pipeline.h"
#include "image_forms.h"
#include "replay.h"

// Every frame measured against every image of the folder.
class SimilarityTable {
public:
    // The split images in run order, then the reset image (if any).
    SimilarityTable(const QString& folder, int method);

    void addFrame(double seconds, const cv::Mat& bgra);

    const QStringList& names() const { return names_; }
    int splitImageCount() const { return split_count_; }
    const std::vector<double>& times() const { return times_; }
    // Per name, per frame; NaN for an image that could not be read.
    const std::vector<std::vector<double>>& similarities() const { return similarities_; }

private:
    int method_;
    QStringList names_;
    int split_count_ = 0;
    std::vector<ComparisonForm> forms_;
    std::vector<bool> masked_;
    FramePipeline pipeline_;
    std::vector<double> times_;
    std::vector<std::vector<double>> similarities_;
};

struct ThresholdSuggestion {
    QString image;
    double threshold = 0.0;               // the one the run used
    std::optional<double> best_match;     // within its moments (the lowest of their bests)
    std::optional<double> best_match_time;
    std::optional<double> best_elsewhere;  // outside them
    std::optional<double> best_elsewhere_time;
    std::optional<double> suggested;
    std::optional<double> margin;
    QString text;
};

// For each split image: its moments are the stretches from the split before
// to each split on it, and on after it while the picture still matches at
// the threshold the run used. The best match must stand clearly above the
// best similarity outside them for a threshold to separate them.
std::vector<ThresholdSuggestion> suggest_thresholds(const SimilarityTable& table, const std::vector<ReplayEvent>& events,
                                                    const std::vector<double>& thresholds, double runStart);

// similarity.csv, one PNG plot per split image, index.html. false, with
// `error` set, when a file cannot be written.
bool write_report(const QString& dir, const SimilarityTable& table, const std::vector<ReplayEvent>& events,
                  const std::vector<double>& thresholds, const std::vector<ThresholdSuggestion>& suggestions,
                  const QString& video, QString& error);
