// What vantrel-tool replay learns beyond the events: the similarity of every
// frame with every split image and the reset image, the thresholds that would
// tell each split image's moment apart, and the report folder (CSV, plots,
// HTML page).
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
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

// Where --report DIR writes: DIR with the links on its way followed (a link
// to a folder gives that folder), so that it compares byte for byte with
// other canonical paths. The folder that holds it must exist. The path, or
// nothing with `error` set.
std::optional<QString> resolve_report_folder(const QString& dir, QString& error);

// Why a report cannot take the place resolve_report_folder() gave, checked
// before the replay rather than after it: the folder that holds it must let a
// folder be made in it, and the place must hold nothing yet, or a folder of
// only an earlier report's own files (index.html, similarity.csv,
// plot-NN.png, and the hidden leftovers of an interrupted write of those). A
// folder of anything else is never replaced. Nothing when it can.
std::optional<QString> report_folder_problem(const QString& place);

// Writes similarity.csv, one PNG plot per split image and index.html into a
// new folder beside `folder` (as resolve_report_folder() gives it; both
// checks are made again here), each file synced, and puts that folder in the place of
// `folder` in one step; an earlier report there is removed. On any failure,
// or when `interrupted` says so between files, nothing changes at `folder`,
// the new folder is removed, and `error` says why. `warning` is set when the
// report is in place but the earlier one could not be removed entirely.
bool write_report(const QString& folder, const SimilarityTable& table, const std::vector<ReplayEvent>& events,
                  const std::vector<double>& thresholds, const std::vector<ThresholdSuggestion>& suggestions,
                  const QString& video, const std::function<bool()>& interrupted, QString& error, QString& warning);
