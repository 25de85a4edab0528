// vantrel-tool replay VIDEO: a recorded run played through the run engine on
// the recording's own clock, as fast as frames decode. One JSON line per
// event, then a summary with suggested thresholds; --report writes the
// similarity of every frame, one plot per split image and a page of both.
#include <QElapsedTimer>
#include <QFileInfo>
#include <cmath>
#include <cstdio>
#include <unistd.h>

#include "file_io.h"
#include "json_output.h"
#include "replay.h"
#include "replay_report.h"
#include "run_plan.h"
#include "settings_format.h"
#include "split_parser.h"
#include "tool_commands.h"

namespace {

const char* const usage =
    "usage: vantrel-tool replay VIDEO [--settings FILE.pkl] [--folder DIR] [--region X,Y,W,H]\n"
    "         [--method l2|histograms|phash] [--threshold T] [--pause SECONDS] [--fps N]\n"
    "         [--[no-]custom-thresholds] [--[no-]custom-pause-times] [--[no-]loop]\n"
    "         [--[no-]group-dummy-splits] [--[no-]auto-start-on-reset]\n"
    "         [--start SECONDS] [--frame-rate N (for a folder of stills)] [--report DIR]";

int requestError(const QString& message)
{
    json::printError(QStringLiteral("replay: %1").arg(message));
    return 2;
}

struct Switch {
    const char* name;
    RunOption option;
};
constexpr Switch switches[] = {
    {"custom-thresholds", RunOption::CustomThresholds}, {"custom-pause-times", RunOption::CustomPauseTimes},
    {"loop", RunOption::Loop},                          {"group-dummy-splits", RunOption::GroupDummySplits},
    {"auto-start-on-reset", RunOption::AutoStartOnReset},
};

std::optional<int> methodFromText(const QString& text)
{
    const QString t = text.toLower();
    if (t == QLatin1String("l2") || t == QLatin1String("0"))
        return 0;
    if (t == QLatin1String("histograms") || t == QLatin1String("1"))
        return 1;
    if (t == QLatin1String("phash") || t == QLatin1String("2"))
        return 2;
    return std::nullopt;
}

// The window's values from a settings file: what a load would apply.
std::optional<QString> applySettingsFile(const QString& path, ReplaySettings& settings)
{
    const FileRead file = read_regular_file(path, MAX_SETTINGS_FILE_SIZE);
    if (file.status == FileReadStatus::Failed)
        return QStringLiteral("cannot read %1: %2").arg(display_text(path), file.error);
    const SettingsReadResult read =
        file.status == FileReadStatus::TooLarge ? SettingsReadResult{} : read_settings(file.bytes);
    if (read.outcome == SettingsOutcome::OldVersion)
        return QStringLiteral("%1 is a settings file of an old version").arg(display_text(path));
    if (read.outcome == SettingsOutcome::Invalid)
        return QStringLiteral("%1 is not a valid settings file").arg(display_text(path));
    const SettingsList& v = read.settings;
    const auto text = [&v](SettingsIndex i) { return std::get<QString>(v[i]); };
    const auto real = [&v](SettingsIndex i) {
        if (const auto* d = std::get_if<double>(&v[i]))
            return *d;
        return static_cast<double>(std::get<qint64>(v[i]));
    };
    const auto flag = [&v](SettingsIndex i) { return std::get<qint64>(v[i]) != 0; };
    // Values outside a control's range come into it, as the controls do.
    settings.folderText = text(SPLIT_IMAGE_DIRECTORY);
    settings.threshold = std::clamp(std::round(real(SIMILARITY_THRESHOLD) * 100) / 100, 0.0, 1.0);
    settings.method = static_cast<int>(std::get<qint64>(v[COMPARISON_INDEX]));
    settings.pause = std::clamp(std::round(real(PAUSE) * 100) / 100, 0.0, 999999999.0);
    settings.fps = std::clamp(std::round(real(FPS_LIMIT)), 30.0, 5000.0);
    settings.splitKeySet = !text(SPLIT_KEY).isEmpty();
    settings.resetKeySet = !text(RESET_KEY).isEmpty();
    settings.pauseKeySet = !text(PAUSE_KEY).isEmpty();
    settings.options[RunOption::CustomPauseTimes] = flag(CUSTOM_PAUSE_TIMES_SETTING);
    settings.options[RunOption::CustomThresholds] = flag(CUSTOM_THRESHOLDS_SETTING);
    settings.options[RunOption::GroupDummySplits] = flag(GROUP_DUMMY_SPLITS_UNDO_SKIP_SETTING);
    settings.options[RunOption::Loop] = flag(LOOP_SETTING);
    settings.options[RunOption::AutoStartOnReset] = flag(AUTO_START_ON_RESET_SETTING);
    return std::nullopt;
}

QByteArray optionalString(const std::optional<QString>& text)
{
    return text ? json::string(*text) : json::null();
}

// Frames done, of the total, elapsed: only where someone watches.
class Progress {
public:
    explicit Progress(qint64 total) : total_(total), enabled_(isatty(STDERR_FILENO) != 0) { timer_.start(); }
    ~Progress()
    {
        if (enabled_ && shown_)
            std::fputs("\r\033[K", stderr);
    }
    void frame()
    {
        ++done_;
        if (!enabled_ || timer_.elapsed() < next_)
            return;
        next_ = timer_.elapsed() + 200;
        shown_ = true;
        const double elapsed = timer_.elapsed() / 1000.0;
        if (total_ > 0) {
            const int width = 30;
            const int filled = static_cast<int>(std::min<qint64>(width, done_ * width / total_));
            std::fprintf(stderr, "\r[%s%s] %lld/%lld frames, %.1f s", std::string(filled, '#').c_str(),
                         std::string(width - filled, '.').c_str(), static_cast<long long>(done_),
                         static_cast<long long>(total_), elapsed);
        } else {
            std::fprintf(stderr, "\r%lld frames, %.1f s", static_cast<long long>(done_), elapsed);
        }
        std::fflush(stderr);
    }

private:
    qint64 total_;
    qint64 done_ = 0;
    bool enabled_;
    bool shown_ = false;
    qint64 next_ = 0;
    QElapsedTimer timer_;
};

}  // namespace

int replayCommand(const QStringList& args)
{
    QElapsedTimer elapsed;
    elapsed.start();

    std::optional<QString> video;
    std::optional<QString> settingsPath;
    std::optional<QString> folder;
    std::optional<QString> reportDir;
    std::optional<double> threshold, pause, fps, start;
    std::optional<int> method;
    double frameRate = 0.0;
    cv::Rect region;
    std::map<RunOption, bool> switched;

    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (!arg.startsWith(QLatin1String("--"))) {
            if (video)
                return requestError(QStringLiteral("only one recording can be replayed\n%1").arg(usage));
            video = arg;
            continue;
        }
        bool isSwitch = false;
        for (const Switch& s : switches) {
            if (arg == QLatin1String("--") + QLatin1String(s.name)) {
                switched[s.option] = true;
                isSwitch = true;
            } else if (arg == QLatin1String("--no-") + QLatin1String(s.name)) {
                switched[s.option] = false;
                isSwitch = true;
            }
        }
        if (isSwitch)
            continue;
        if (i + 1 >= args.size())
            return requestError(QStringLiteral("%1 needs a value\n%2").arg(arg, usage));
        const QString value = args.at(++i);
        bool ok = true;
        const auto number = [&value, &ok] { return value.toDouble(&ok); };
        if (arg == QLatin1String("--settings")) {
            settingsPath = value;
        } else if (arg == QLatin1String("--folder")) {
            folder = value;
        } else if (arg == QLatin1String("--report")) {
            reportDir = value;
        } else if (arg == QLatin1String("--method")) {
            method = methodFromText(value);
            ok = method.has_value();
        } else if (arg == QLatin1String("--threshold")) {
            threshold = number();
            ok = ok && *threshold >= 0 && *threshold <= 1;
        } else if (arg == QLatin1String("--pause")) {
            pause = number();
            ok = ok && *pause >= 0 && *pause <= 999999999;
        } else if (arg == QLatin1String("--fps")) {
            fps = number();
            ok = ok && *fps >= 30 && *fps <= 5000 && std::floor(*fps) == *fps;
        } else if (arg == QLatin1String("--start")) {
            start = number();
            ok = ok && *start >= 0;
        } else if (arg == QLatin1String("--frame-rate")) {
            frameRate = number();
            ok = ok && frameRate > 0;
        } else if (arg == QLatin1String("--region")) {
            const QStringList parts = value.split(QLatin1Char(','));
            int numbers[4] = {};
            ok = parts.size() == 4;
            for (int p = 0; ok && p < 4; ++p)
                numbers[p] = parts.at(p).trimmed().toInt(&ok);
            ok = ok && numbers[2] > 0 && numbers[3] > 0;
            region = cv::Rect(numbers[0], numbers[1], numbers[2], numbers[3]);
        } else {
            return requestError(QStringLiteral("unknown option %1\n%2").arg(arg, usage));
        }
        if (!ok)
            return requestError(QStringLiteral("%1: invalid value \"%2\" (--threshold 0 to 1, --fps 30 to 5000, "
                                               "--region X,Y,W,H with W and H above 0)")
                                    .arg(arg, value));
    }
    if (!video)
        return requestError(QStringLiteral("no recording given\n%1").arg(usage));

    // The settings file first, then the options over it.
    ReplaySettings settings;
    if (settingsPath) {
        if (const std::optional<QString> error = applySettingsFile(*settingsPath, settings))
            return requestError(*error);
    }
    if (folder)
        settings.folderText = folder->endsWith(QLatin1Char('/')) ? *folder : *folder + QLatin1Char('/');
    if (threshold)
        settings.threshold = std::round(*threshold * 100) / 100;
    if (pause)
        settings.pause = std::round(*pause * 100) / 100;
    if (fps)
        settings.fps = *fps;
    if (method)
        settings.method = *method;
    for (const auto& [option, on] : switched)
        settings.options[option] = on;

    QString error;
    const std::unique_ptr<FrameSource> source = open_frame_source(*video, frameRate, error);
    if (!source)
        return requestError(error);

    SimilarityTable table(settings.folderText, settings.method);
    Progress progress(source->frameCountHint());
    ReplayRunHost host(*source, settings);
    host.onFrame = [&table, &progress](double t, const cv::Mat& bgra) {
        table.addFrame(t, bgra);
        progress.frame();
    };
    std::vector<ReplayEvent> events;
    host.onEvent = [&events](const ReplayEvent& e) {
        events.push_back(e);
        json::Object line;
        line.add("t", json::number(e.time))
            .add("event", json::string(e.event))
            .add("image", optionalString(e.image))
            .add("loop", json::integer(e.loop))
            .add("similarity", json::optionalNumber(e.similarity));
        json::printLine(line);
        std::fflush(stdout);
    };
    if (!host.prepare(region, start, error))
        return requestError(QStringLiteral("%1: %2").arg(display_text(*video), error));

    RunEngine engine(host);
    host.run(engine);
    if (host.runsStarted() == 0 && !host.refusals().empty()) {
        // Refused as a live start would be: the same message, as check gives it.
        const StartRefusal& refusal = host.refusals().front();
        json::Object result;
        result.add("ok", json::boolean(false))
            .add("error", json::string(start_refusal_operation(refusal.kind)))
            .add("file", start_refusal_names_file(refusal.kind) ? json::string(refusal.file) : json::null())
            .add("message", json::string(start_refusal_message(refusal)));
        json::printLine(result);
        json::printError(start_refusal_message(refusal));
        return 1;
    }
    host.drain();

    // The threshold each split image is compared at.
    std::vector<double> thresholds;
    const bool custom = settings.options[RunOption::CustomThresholds];
    for (int i = 0; i < table.splitImageCount(); ++i) {
        const std::optional<double> own = custom ? threshold_from_filename(table.names().at(i)) : std::nullopt;
        thresholds.push_back(own ? std::clamp(std::round(*own * 100) / 100, 0.0, 1.0) : settings.threshold);
    }
    const std::vector<ThresholdSuggestion> suggestions =
        suggest_thresholds(table, events, thresholds, host.runStartTime());

    int splits = 0, dummies = 0, resets = 0;
    for (const ReplayEvent& e : events) {
        splits += e.event == QLatin1String("split") || e.event == QLatin1String("pause key");
        dummies += e.event == QLatin1String("dummy");
        resets += e.event == QLatin1String("reset");
    }
    std::vector<QByteArray> suggestionJson;
    for (const ThresholdSuggestion& s : suggestions) {
        json::Object o;
        o.add("image", json::string(s.image))
            .add("threshold", json::number(s.threshold))
            .add("best_match", json::optionalNumber(s.best_match))
            .add("best_match_t", json::optionalNumber(s.best_match_time))
            .add("best_elsewhere", json::optionalNumber(s.best_elsewhere))
            .add("best_elsewhere_t", json::optionalNumber(s.best_elsewhere_time))
            .add("suggested", json::optionalNumber(s.suggested))
            .add("margin", json::optionalNumber(s.margin))
            .add("text", json::string(s.text));
        suggestionJson.push_back(o.text());
    }
    const double seconds = elapsed.elapsed() / 1000.0;
    json::Object summary;
    summary.add("frames", json::integer(host.framesDecoded()))
        .add("video_seconds", json::number(table.times().empty() ? 0.0 : table.times().back() - table.times().front()))
        .add("runs", json::integer(host.runsStarted()))
        .add("splits", json::integer(splits))
        .add("dummies", json::integer(dummies))
        .add("resets", json::integer(resets))
        .add("elapsed_seconds", json::number(seconds))
        .add("frames_per_second", json::number(seconds > 0 ? host.framesDecoded() / seconds : 0.0))
        .add("suggestions", json::array(suggestionJson));
    json::Object line;
    line.add("summary", summary.text());
    json::printLine(line);

    if (reportDir
        && !write_report(*reportDir, table, events, thresholds, suggestions, QFileInfo(*video).fileName(), error)) {
        json::printError(QStringLiteral("replay: %1").arg(error));
        return 1;
    }
    return 0;
}
