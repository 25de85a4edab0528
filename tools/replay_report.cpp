/*
 * Turns a replay into a report folder: it collects the similarity of the frames to the split
 * images, derives a threshold suggestion for each split image, and writes a CSV table, the plots
 * and an HTML page. SimilarityTable is filled through addFrame(); its names and columns share one
 * index, with the reset image last. suggest_thresholds() works on the filled table and on events
 * in time order. resolve_report_folder() and report_folder_problem() settle where a report may go,
 * and write_report() runs both again before it writes. It makes the files in a FolderReplacement,
 * and commit(), as the last step, puts them in place.
 */
#include "replay_report.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "file_io.h"
#include "replay_plot.h"
#include "replay_plot_content.h"
#include "run_plan.h"
#include "similarity_text.h"
#include "split_parser.h"

namespace {

// Stands in the table where an image has nothing to compare with. Comparisons with NaN are false,
// so in suggest_thresholds() such a frame can neither become a best match nor prolong a moment.
constexpr double NO_VALUE = std::numeric_limits<double>::quiet_NaN();

// A margin this wide leaves room for a two-decimal threshold strictly above
// the best false match and at or below the true one.
constexpr double CLEAR_MARGIN = 0.02;

QString number2(double value) { return QString::number(value, 'f', 2); }
QString seconds(double value) { return QString::number(value, 'f', 2) + QStringLiteral(" s"); }

// Quoted as RFC 4180 has it when it holds a comma, a quote or a line break
// (a carriage return too: a reader would end the row there).
QString csvField(const QString& text)
{
    const bool plain = std::none_of(text.cbegin(), text.cend(), [](QChar c) {
        return c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
    });
    if (plain)
        return text;
    QString quoted = text;
    // Quotes inside are doubled before the outer pair goes on; the other way round would double
    // the outer pair too. The name a,"b" becomes "a,""b""".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// A file of the report: index.html, similarity.csv or plot-NN.png.
bool isReportFile(const QByteArray& name)
{
    if (name == "index.html" || name == "similarity.csv")
        return true;
    if (!name.startsWith("plot-") || !name.endsWith(".png"))
        return false;
    // The 9 is the length of "plot-" and ".png" together: "plot-07.png" has 11 characters and
    // leaves "07". The two digits at least match the padding that write_report() gives its file
    // names, so "plot-7.png" is refused.
    const QByteArray number = name.mid(5, name.size() - 9);
    return number.size() >= 2 && std::all_of(number.cbegin(), number.cend(), [](char c) { return c >= '0' && c <= '9'; });
}

// What an interrupted write of a report file by an earlier version leaves
// beside it: ".<file>.<hex>.tmp".
bool isReportLeftover(const QByteArray& name)
{
    if (!name.startsWith('.') || !name.endsWith(".tmp"))
        return false;
    // For ".index.html.3fa9.tmp" this leaves "index.html.3fa9"; the last dot parts the hex from a
    // name that has to be a report file's itself. A bare ".tmp" has no such dot and is refused by
    // the test dot > 0.
    const QByteArray inner = name.mid(1, name.size() - 5);
    const qsizetype dot = inner.lastIndexOf('.');
    const QByteArray hex = inner.mid(dot + 1);
    const auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    return dot > 0 && !hex.isEmpty() && std::all_of(hex.cbegin(), hex.cend(), isHex) && isReportFile(inner.left(dot));
}

}  // namespace

// Moves the reset image behind the split images, so that the indexes below split_count_ are split
// images only: a, reset image, b becomes a, b, reset image with a count of 2. names_, forms_,
// masked_ and similarities_ are filled in that order and have to stay in step.
SimilarityTable::SimilarityTable(const QString& folder, int method) : method_(method)
{
    QStringList names = list_split_image_folder(folder);
    const qsizetype reset = reset_image_index(names);
    QString resetName;
    if (reset >= 0)
        resetName = names.takeAt(reset);
    split_count_ = static_cast<int>(names.size());
    if (reset >= 0)
        names.append(resetName);
    names_ = names;
    for (const QString& name : names_) {
        const bool masked = (flags_from_filename(name) & MASK_FLAG) != 0;
        forms_.push_back(load_comparison_form(split_image_file_path(folder, name), masked));
        masked_.push_back(masked);
    }
    similarities_.resize(static_cast<size_t>(names_.size()));
}

// Adds one time and one value for every image, so that each column stays as long as times_ and a
// frame has the same index in all of them. Frames have to come in time order, because
// suggest_thresholds() stops looking at the first frame later than an event.
void SimilarityTable::addFrame(double seconds, const cv::Mat& bgra)
{
    times_.push_back(seconds);
    for (size_t i = 0; i < forms_.size(); ++i) {
        const ComparisonForm& form = forms_[i];
        // An image without a picture still gets a value for this frame; skipping it would shift
        // its column against the times.
        if (form.image.empty()) {
            similarities_[i].push_back(NO_VALUE);
            continue;
        }
        const cv::Mat& capture = pipeline_.comparisonForm(bgra, masked_[i]);
        similarities_[i].push_back(
            FramePipeline::compare(method_, form.image, masked_[i] ? form.mask : cv::Mat(), capture));
    }
}

// For each split image, marks the frames that belong to its own moments, takes the weakest of the
// best matches at those moments, and sets it against the best match in all other frames. A
// threshold between the two catches every moment and nothing else. It needs a threshold for each
// split image, in the table's order.
std::vector<ThresholdSuggestion> suggest_thresholds(const SimilarityTable& table, const std::vector<ReplayEvent>& events,
                                                    const std::vector<double>& thresholds, double runStart)
{
    const std::vector<double>& times = table.times();
    const size_t frames = times.size();
    std::vector<ThresholdSuggestion> result;
    for (int image = 0; image < table.splitImageCount(); ++image) {
        const QString& name = table.names().at(image);
        const std::vector<double>& sim = table.similarities()[static_cast<size_t>(image)];
        ThresholdSuggestion s;
        s.image = name;
        s.threshold = thresholds[static_cast<size_t>(image)];

        // Its moments: from the event before (a split or a reset: the run
        // then moved on to this image) to each split on it, and on while the
        // picture still matches.
        std::vector<bool> inside(frames, false);
        std::optional<double> lowestBest;
        std::optional<double> lowestBestTime;
        double previous = runStart;
        for (const ReplayEvent& e : events) {
            if (e.event == QLatin1String("end"))
                break;
            // A split on another image or a reset moves the start of the next moment; other events
            // leave it alone. An event without an image also differs from the name and ends up
            // here.
            if (!is_split_event(e) || e.image != name) {
                if (is_split_event(e) || e.event == QLatin1String("reset"))
                    previous = e.time;
                continue;
            }
            // The frame on screen at the split, and every frame since the one before.
            size_t last = 0;
            bool any = false;
            for (size_t f = 0; f < frames && times[f] <= e.time; ++f) {
                last = f;
                any = true;
            }
            if (!any)
                continue;
            double best = -1.0;
            double bestTime = 0.0;
            for (size_t f = 0; f <= last; ++f) {
                // Frames at or before the previous event belong to an earlier moment. With the
                // previous event at 10 and the split at 14, the frames after 10 up to 14 count.
                // The frame on screen at the split counts regardless, so that a split which
                // follows another before a new frame arrives still has one.
                if (times[f] <= previous && f != last)
                    continue;
                inside[f] = true;
                if (sim[f] > best) {
                    best = sim[f];
                    bestTime = times[f];
                }
            }
            // The picture often stays on screen after the split; those frames must not count as a
            // false match elsewhere. With a threshold of 0.90 and 0.93, 0.91, 0.80 after the
            // split, the first two are added and the third ends the moment. They do not change the
            // best match.
            for (size_t f = last + 1; f < frames && sim[f] >= s.threshold; ++f)
                inside[f] = true;
            // The weakest moment decides, as one threshold has to serve them all: best matches of
            // 0.97 and 0.94 in two loops give 0.94.
            if (!lowestBest || best < *lowestBest) {
                lowestBest = best;
                lowestBestTime = bestTime;
            }
            previous = e.time;
        }

        // Below any similarity of 0 or more, so a negative value after the loop means that no such
        // frame was found. The comparisons are strict, which keeps the earliest time among equal
        // values.
        double elsewhere = -1.0;
        double elsewhereTime = 0.0;
        double overall = -1.0;
        double overallTime = 0.0;
        for (size_t f = 0; f < frames; ++f) {
            if (std::isnan(sim[f]))
                continue;
            if (sim[f] > overall) {
                overall = sim[f];
                overallTime = times[f];
            }
            if (!inside[f] && sim[f] > elsewhere) {
                elsewhere = sim[f];
                elsewhereTime = times[f];
            }
        }
        if (elsewhere >= 0) {
            s.best_elsewhere = elsewhere;
            s.best_elsewhere_time = elsewhereTime;
        }

        // Without a split on this image there is no moment to measure, so no threshold is
        // suggested; the best match over the whole video is reported instead.
        if (!lowestBest) {
            if (overall >= 0) {
                s.best_match = overall;
                s.best_match_time = overallTime;
                s.text = QStringLiteral("%1: not split on in the replay; its best match is %2 at %3")
                             .arg(name, number2(overall), seconds(overallTime));
            } else {
                s.text = QStringLiteral("%1: not split on in the replay").arg(name);
            }
            result.push_back(s);
            continue;
        }
        s.best_match = lowestBest;
        s.best_match_time = lowestBestTime;
        if (!s.best_elsewhere) {
            s.suggested = std::round(*lowestBest * 100) / 100;
            // With no value to keep away from, the margin is the whole best match.
            s.margin = *lowestBest;
            s.text = QStringLiteral("%1: suggested threshold %2 (nothing else in the video resembles it)")
                         .arg(name, number2(*s.suggested));
            result.push_back(s);
            continue;
        }
        // Negative when another place matches better than the weakest moment: 0.90 against 0.93
        // gives -0.03. It is kept even when no threshold can be suggested, so the page can show
        // it.
        s.margin = *lowestBest - elsewhere;
        // For 0.96 and 0.80 the margin is 0.16 and the midpoint 0.88. Rounding to two decimals
        // moves the midpoint by up to 0.005, hence the test that it still lies above the false
        // match and not above the true one. With 0.91 and 0.90 the margin is too small and the
        // suggestion stays empty.
        const double midpoint = std::round((*lowestBest + elsewhere) / 2 * 100) / 100;
        if (*s.margin >= CLEAR_MARGIN && midpoint > elsewhere && midpoint <= *lowestBest) {
            s.suggested = midpoint;
            s.text = QStringLiteral("%1: suggested threshold %2, margin %3 (its moment %4 at %5, best elsewhere %6 at %7)")
                         .arg(name, number2(midpoint), number2(*s.margin), number2(*lowestBest),
                              seconds(*lowestBestTime), number2(elsewhere), seconds(elsewhereTime));
        } else {
            s.text = QStringLiteral("%1: cannot separate its moment (%2 at %3) from another one (%4 at %5) at any threshold")
                         .arg(name, number2(*lowestBest), seconds(*lowestBestTime), number2(elsewhere),
                              seconds(elsewhereTime));
        }
        result.push_back(s);
    }
    return result;
}

namespace {

// Writes a row for each frame and a column for each image, the reset image included.
QByteArray csv(const SimilarityTable& table)
{
    QByteArray out = "time";
    for (const QString& name : table.names())
        out += ',' + csvField(display_text(name)).toUtf8();
    out += '\n';
    const std::vector<double>& times = table.times();
    for (size_t f = 0; f < times.size(); ++f) {
        out += shortest_double_text(times[f]).toLatin1();
        for (const std::vector<double>& column : table.similarities()) {
            out += ',';
            // A missing value leaves its cell empty but keeps its comma, so the later columns stay
            // under their headings: 1.5 with 0.9 and NaN gives "1.5,0.9,".
            if (!std::isnan(column[f]))
                out += shortest_double_text(column[f]).toLatin1();
        }
        out += '\n';
    }
    return out;
}

QString optionalText(const std::optional<double>& value)
{
    return value ? number2(*value) : QStringLiteral("–");
}

// Builds the whole page in memory. The plots have to be in the table's image order, since a plot's
// position also picks the name above it; their file names are relative, so the folder can be moved
// as a whole.
QByteArray html(const SimilarityTable& table, const std::vector<ReplayEvent>& events,
                const std::vector<ThresholdSuggestion>& suggestions, const QStringList& plots, const QString& video)
{
    QString page;
    page += QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Replay of %1</title>\n"
        "<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
        "td,th{border:1px solid #aaa;padding:3px 8px;text-align:left}img{max-width:100%}</style>\n"
        "</head><body>\n<h1>Replay of %1</h1>\n")
                .arg(display_text(video).toHtmlEscaped());
    page += QStringLiteral("<p>%1 frames, similarities in <a href=\"similarity.csv\">similarity.csv</a>.</p>\n")
                .arg(table.times().size());
    page += QStringLiteral("<h2>Events</h2>\n<table><tr><th>time (s)</th><th>event</th><th>image</th><th>loop</th>"
                           "<th>similarity</th></tr>\n");
    for (const ReplayEvent& e : events) {
        // The values go in through one arg() call, which replaces the markers in a single pass.
        // With chained calls, an image name holding "%2" would have a later value put into it.
        page += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td></tr>\n")
                    .arg(QString::number(e.time, 'f', 3), e.event,
                         e.image ? display_text(*e.image).toHtmlEscaped() : QString(), QString::number(e.loop),
                         e.similarity ? QString::number(*e.similarity, 'f', 4) : QString());
    }
    page += QStringLiteral("</table>\n<h2>Suggested thresholds</h2>\n<table><tr><th>split image</th><th>threshold "
                           "used</th><th>best match</th><th>best elsewhere</th><th>suggested</th><th>margin</th>"
                           "<th></th></tr>\n");
    for (const ThresholdSuggestion& s : suggestions) {
        page += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td>%6</td><td>%7</td></tr>\n")
                    .arg(display_text(s.image).toHtmlEscaped(), number2(s.threshold), optionalText(s.best_match),
                         optionalText(s.best_elsewhere), optionalText(s.suggested), optionalText(s.margin),
                         display_text(s.text).toHtmlEscaped());
    }
    page += QStringLiteral("</table>\n<h2>Similarity of each split image</h2>\n");
    for (qsizetype i = 0; i < plots.size(); ++i) {
        const QString name = display_text(table.names().at(i)).toHtmlEscaped();
        page += QStringLiteral("<h3>%1</h3>\n<img src=\"%2\" alt=\"similarity of %1 over the video\">\n")
                    .arg(name, plots.at(i));
    }
    page += QStringLiteral("</body></html>\n");
    return page.toUtf8();
}

}  // namespace

// Turns the given folder name into the path that the report will take, or sets error and returns
// nothing. It does not judge what is there: an ordinary file passes here and is refused by
// report_folder_problem().
std::optional<QString> resolve_report_folder(const QString& dir, QString& error)
{
    const auto refuse = [&error, &dir](const QString& why) {
        error = QStringLiteral("cannot write the report to %1: %2").arg(display_text(dir), why);
        return std::nullopt;
    };
    if (dir.isEmpty()) {
        error = QStringLiteral("--report needs a folder name");
        return std::nullopt;
    }
    QString lookError;
    // Links are not followed here, so that a link shows as one and can be resolved to its target
    // below; the report then replaces the folder it leads to and not the link.
    const FileKind kind = file_kind(dir, &lookError, Links::NotFollowed);
    if (kind == FileKind::Unreadable)
        return refuse(lookError);
    const bool there = kind != FileKind::Missing;
    QString place;
    const auto [givenParent, givenName] = folder_and_name(dir);
    if (there && (kind == FileKind::Link || givenName.isEmpty())) {
        // A link is followed to the folder it leads to; so are ".", ".." and "/".
        QString why;
        const std::optional<QString> real = canonical_path(dir, &why);
        if (!real)
            return refuse(kind == FileKind::Link ? QStringLiteral("it is a link that leads nowhere (%1)").arg(why)
                                                 : why);
        place = *real;
    } else if (givenName.isEmpty()) {
        return refuse(QStringLiteral("it names no folder"));
    } else {
        QString why;
        const std::optional<QString> parent = canonical_path(givenParent, &why);
        if (!parent)
            return refuse(QStringLiteral("the folder %1 cannot be found (%2)").arg(display_text(givenParent), why));
        if (!is_directory(*parent))
            return refuse(QStringLiteral("%1 is not a folder").arg(display_text(givenParent)));
        // The last part may not exist yet, so only the parent is resolved and the name is put back
        // on. A parent that is the root already ends in a slash and gets no second one.
        place = parent->endsWith(QLatin1Char('/')) ? *parent + givenName : *parent + QLatin1Char('/') + givenName;
    }

    // Resolving may lead to a place without a name of its own, such as the root, which cannot be
    // replaced by a rename.
    if (folder_and_name(place).second.isEmpty())
        return refuse(QStringLiteral("it names no folder that a report could take"));
    return place;
}

// Tells why a report cannot take the place, or returns nothing when it can. The place has to come
// from resolve_report_folder(). A missing or an empty folder is accepted, as is one that holds
// nothing but an earlier report.
std::optional<QString> report_folder_problem(const QString& place)
{
    const auto problem = [&place](const QString& why) {
        return QStringLiteral("cannot write the report to %1: %2").arg(display_text(place), why);
    };
    const QString parent = folder_and_name(place).first;
    // The report is made beside its place and renamed into it.
    if (const std::optional<QString> denied = folder_write_problem(parent))
        return problem(QStringLiteral("cannot write in the folder %1 (%2)").arg(display_text(parent), *denied));
    // As the report will be made: a permission check cannot tell everything
    // (a file system that takes no folders, for one).
    QString why;
    // Only whether it can be made matters here; the object is dropped at once, and write_report()
    // makes its own later.
    if (!FolderReplacement::create(place, why))
        return problem(QStringLiteral("cannot make a folder beside it (%1)").arg(why));
    const FileKind kind = file_kind(place, &why, Links::NotFollowed);
    if (kind == FileKind::Missing)
        return std::nullopt;
    if (kind == FileKind::Unreadable)
        return problem(why);
    if (kind != FileKind::Directory)
        return problem(QStringLiteral("it exists and is not a folder"));
    // An earlier report is replaced: its files must go.
    if (const std::optional<QString> denied = folder_write_problem(place))
        return problem(QStringLiteral("cannot write in it (%1)").arg(*denied));
    const std::optional<QStringList> entries = list_folder_entries(place, &why);
    if (!entries)
        return problem(QStringLiteral("cannot list it (%1)").arg(why));
    QStringList foreign;
    for (const QString& entry : *entries) {
        const QByteArray bytes = path_to_bytes(entry);
        const FileKind entryKind = file_kind(place + QLatin1Char('/') + entry, nullptr, Links::NotFollowed);
        // A folder counts as foreign even when it is named like a report file, and so does an
        // entry whose kind cannot be read. This strictness protects other data, as the whole
        // folder is replaced.
        const bool file = entryKind == FileKind::RegularFile || entryKind == FileKind::Link;
        if (!file || !(isReportFile(bytes) || isReportLeftover(bytes)))
            foreign.append(display_text(entry));
    }
    if (!foreign.isEmpty()) {
        foreign.sort();
        // Names three entries at most, sorted so that the message does not depend on the listing's
        // order; a fourth shows as ", ...".
        const qsizetype shown = std::min<qsizetype>(foreign.size(), 3);
        return problem(QStringLiteral("it holds more than an earlier report (%1%2); a report takes a new or empty "
                                     "folder, or the folder of an earlier report")
                          .arg(foreign.mid(0, shown).join(QStringLiteral(", ")),
                               foreign.size() > shown ? QStringLiteral(", ...") : QString()));
    }
    return std::nullopt;
}

// Returns false with error set when the report was not put in place. A warning comes only with
// success. The interrupted function is asked before each file and before the commit, so a stop
// takes effect between two steps.
bool write_report(const QString& folder, const SimilarityTable& table, const std::vector<ReplayEvent>& events,
                  const std::vector<double>& thresholds, const std::vector<ThresholdSuggestion>& suggestions,
                  const QString& video, const std::function<bool()>& interrupted, QString& error, QString& warning)
{
    // The place may have changed during a long replay.
    const std::optional<QString> place = resolve_report_folder(folder, error);
    if (!place)
        return false;
    if (const std::optional<QString> problem = report_folder_problem(*place)) {
        error = *problem;
        return false;
    }
    QString why;
    const std::unique_ptr<FolderReplacement> replacement = FolderReplacement::create(*place, why);
    if (!replacement) {
        error = QStringLiteral("cannot write the report to %1: cannot make a folder beside it (%2)")
                    .arg(display_text(*place), why);
        return false;
    }
    // Writes one file into the replacement folder, while its messages name the final place, which
    // is the path the user knows. Missing bytes mean that the drawing failed.
    const auto put = [&](const QString& file, const std::optional<QByteArray>& bytes) {
        if (interrupted()) {
            error = QStringLiteral("interrupted");
            return false;
        }
        const QString shown = display_text(*place + QLatin1Char('/') + file);
        if (!bytes) {
            error = QStringLiteral("cannot draw %1").arg(shown);
            return false;
        }
        if (const std::optional<QString> failure = write_new_file(replacement->path() + QLatin1Char('/') + file, *bytes)) {
            error = QStringLiteral("cannot write %1: %2").arg(shown, *failure);
            return false;
        }
        return true;
    };
    if (!put(QStringLiteral("similarity.csv"), csv(table)))
        return false;
    QStringList plots;
    for (int i = 0; i < table.splitImageCount(); ++i) {
        // Counts from 1 and pads to two digits: plot-01.png for the first image, plot-100.png for
        // the hundredth. isReportFile() has to accept these names, or the next report would refuse
        // this folder as foreign.
        const QString file = QStringLiteral("plot-%1.png").arg(i + 1, 2, 10, QLatin1Char('0'));
        // Checked before the drawing, which takes longest.
        if (interrupted()) {
            error = QStringLiteral("interrupted");
            return false;
        }
        if (!put(file, replay_plot_png(table, i, thresholds[static_cast<size_t>(i)], events)))
            return false;
        plots.append(file);
    }
    // Written after the plots, because the page lists the files collected in that loop.
    if (!put(QStringLiteral("index.html"), html(table, events, suggestions, plots, video)))
        return false;
    // The last chance to stop: after the commit the new report is in place.
    if (interrupted()) {
        error = QStringLiteral("interrupted");
        return false;
    }
    if (const std::optional<QString> failure = replacement->commit()) {
        error = QStringLiteral("cannot put the report in place at %1: %2").arg(display_text(*place), *failure);
        return false;
    }
    // The new report is already in place, so remains of the old one are a warning and not a
    // failure.
    if (!replacement->leftOver().isEmpty())
        warning = QStringLiteral("the earlier report could not be removed entirely; it is left at %1")
                      .arg(display_text(replacement->leftOver()));
    return true;
}
