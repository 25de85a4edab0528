// vantrel-tool name: the parameters the run reads out of split image names.
// vantrel-tool compare: the similarity of a split image and a screenshot, as
// the run would compute it, for tuning thresholds.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QFileInfo>

#include <array>
#include <optional>

#include "compare.h"
#include "frame_pipeline.h"
#include "image_forms.h"
#include "json_output.h"
#include "split_parser.h"
#include "tool_commands.h"

namespace {

// Ties a method number of the comparison code to the name used both on the command line and in the
// output.
struct MethodName {
    int method;
    const char* name;
};

// The order here is the order of the output lines when no method is chosen. The names are also
// spelt out in the usage and error texts of compareCommand(), which have to follow a change.
constexpr std::array<MethodName, 3> methodNames{{
    {L2_NORM, "l2"},
    {HISTOGRAMS, "histograms"},
    {PHASH, "phash"},
}};

// The match is exact, including case: "l2" is found, "L2" gives nothing.
std::optional<MethodName> methodByName(const QString& name)
{
    for (const MethodName& m : methodNames) {
        if (name == QLatin1String(m.name)) {
            return m;
        }
    }
    return std::nullopt;
}

// The split image in comparison form, or an error message.
std::optional<ComparisonForm> loadSplitImage(const QString& path, bool masked, QString& error)
{
    // An empty image is the only sign of failure here and does not say why, so the cause is worked
    // out below.
    ComparisonForm form = load_comparison_form(path, masked);
    if (!form.image.empty()) {
        return form;
    }
    // If a masked image failed to load and yet can be read as it is, the file is fine and only the
    // alpha is lacking, as with a JPEG named "boss {m}.jpg". Without a mask the second read is
    // skipped.
    if (masked && !read_image_file(path, cv::IMREAD_UNCHANGED).empty()) {
        error = QStringLiteral("split image has no alpha channel (its name has the m flag): %1").arg(path);
    } else {
        error = QStringLiteral("cannot read image file: %1").arg(path);
    }
    return std::nullopt;
}

}  // namespace

// Works on the text of the names alone and opens no image, so the files need not exist.
int nameCommand(const QStringList& args)
{
    if (args.isEmpty()) {
        json::printError(QStringLiteral("name: no file names given (usage: vantrel-tool name NAME...)"));
        return 2;
    }
    for (const QString& arg : args) {
        // The rules read the bare file name; a path given here counts by its last part.
        const QString filename = QFileInfo(arg).fileName();
        json::Object object;
        // "name" repeats the argument in full, folder included, so that a line can be matched to
        // what was passed in; the other values come from the last part only.
        object.add("name", json::string(arg))
            .add("threshold", json::optionalNumber(threshold_from_filename(filename)))
            .add("pause", json::optionalNumber(pause_from_filename(filename)))
            .add("delay", json::number(delay_from_filename(filename)))
            .add("loop", json::integer(loop_from_filename(filename)))
            .add("flags", json::integer(flags_from_filename(filename)))
            .add("reset", json::boolean(is_reset_image(filename)));
        json::printLine(object);
    }
    return 0;
}

// Reads the command line, then both images, and prints only after everything has loaded, so an
// error leaves standard output empty.
int compareCommand(const QStringList& args)
{
    const QString usage = QStringLiteral("usage: vantrel-tool compare [--method l2|histograms|phash] SPLIT_IMAGE CAPTURE_IMAGE");
    // Stays empty when no method is asked for, which means all of them.
    std::optional<MethodName> onlyMethod;
    QStringList paths;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        QString methodText;
        if (arg == QLatin1String("--method")) {
            if (i + 1 >= args.size()) {
                json::printError(QStringLiteral("compare: --method needs a value (l2, histograms or phash)"));
                return 2;
            }
            // Steps over the value so that the loop does not take it for a path. Whatever follows
            // is taken, even if it starts with a dash.
            methodText = args[++i];
        } else if (arg.startsWith(QLatin1String("--method="))) {
            // "--method=" is nine characters long, so "--method=l2" leaves "l2". With nothing
            // after the sign, the empty text is refused below as an unknown method.
            methodText = arg.mid(9);
        } else if (arg == QLatin1String("--")) {
            // All that follows is a path, which allows file names that start with a dash.
            paths += args.mid(i + 1);
            break;
        } else if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            json::printError(QStringLiteral("compare: unknown option %1\n%2").arg(arg, usage));
            return 2;
        } else {
            // A lone "-" ends up here as well and counts as a path. The continue is needed because
            // the code below would reject the empty methodText.
            paths += arg;
            continue;
        }
        // Only the two spellings of --method reach this point. If the option is given more than
        // once, the last one counts.
        onlyMethod = methodByName(methodText);
        if (!onlyMethod) {
            json::printError(QStringLiteral("compare: unknown method \"%1\" (l2, histograms or phash)").arg(methodText));
            return 2;
        }
    }
    if (paths.size() != 2) {
        json::printError(QStringLiteral("compare: expected two image files\n%1").arg(usage));
        return 2;
    }
    const QString& splitPath = paths[0];
    const QString& capturePath = paths[1];

    // Masking depends on the split image's own file name; an {m} in a folder name has no effect.
    const bool masked = (flags_from_filename(QFileInfo(splitPath).fileName()) & MASK_FLAG) != 0;
    QString error;
    const std::optional<ComparisonForm> split = loadSplitImage(splitPath, masked, error);
    if (!split) {
        json::printError(QStringLiteral("compare: %1").arg(error));
        return 2;
    }

    // The screenshot stands for a capture: any size, made BGRA like one.
    const cv::Mat screenshot = read_image_file(capturePath, cv::IMREAD_COLOR);
    if (screenshot.empty()) {
        json::printError(QStringLiteral("compare: cannot read image file: %1").arg(capturePath));
        return 2;
    }
    cv::Mat bgra;
    cv::cvtColor(screenshot, bgra, cv::COLOR_BGR2BGRA);
    FramePipeline frames;
    // The capture is prepared once, with the same masked setting as the split image, and then
    // serves each method in the loop.
    const cv::Mat& capture = frames.comparisonForm(bgra, masked);

    for (const MethodName& m : methodNames) {
        if (onlyMethod && onlyMethod->method != m.method) {
            continue;
        }
        json::Object object;
        object.add("method", json::string(QString::fromLatin1(m.name)))
            .add("masked", json::boolean(masked))
            .add("similarity", json::number(FramePipeline::compare(m.method, split->image, split->mask, capture)));
        json::printLine(object);
    }
    return 0;
}
