// vantrel-tool replay VIDEO: a recorded run played through the run engine on
// the recording's own clock, as fast as frames decode. One JSON line per
// event, then a summary with suggested thresholds; --report writes the
// similarity of every frame, one plot per split image and a page of both.
#include <QElapsedTimer>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#ifdef _WIN32
#include <atomic>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <csignal>
#include <signal.h>
#include <unistd.h>
#endif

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

// What the signal handler looks at. A handler reaches nothing but data of
// this kind (see Interrupts); this is the one place that needs it. On
// Windows the console runs its handler on a thread of its own: atomics there.
#ifdef _WIN32
using InterruptFlag = std::atomic<int>;
#else
using InterruptFlag = volatile std::sig_atomic_t;
#endif
struct SignalState {
    InterruptFlag barOnScreen = 0;  // the progress bar's line holds the bar
    InterruptFlag deferring = 0;    // the report is being written
    InterruptFlag received = 0;     // the signal that came meanwhile (on Windows, the exit status it asks for)
};
SignalState signalState;

constexpr char CLEAR_LINE[] = "\r\033[K";

#ifdef _WIN32
void clearLineFromHandler()
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), CLEAR_LINE, sizeof CLEAR_LINE - 1, &written, nullptr);
}
#else
void clearLineFromHandler()
{
    if (::write(STDERR_FILENO, CLEAR_LINE, sizeof CLEAR_LINE - 1) < 0) {
        // Nothing more can be done for the terminal.
    }
}
#endif

// An interrupt came: the bar's line is cleared; while the report is written
// the interrupt is only noted (`received`), and true says so.
bool noteInterrupt(int received)
{
    if (signalState.barOnScreen != 0) {
        clearLineFromHandler();
        signalState.barOnScreen = 0;
    }
    if (signalState.deferring != 0) {
        signalState.received = received;
        return true;
    }
    return false;
}

#ifdef _WIN32
// Ctrl-C and Ctrl-Break end the program with status 130, as Ctrl-C does under
// a POSIX shell; closing the console window with 129, as a hangup does.
BOOL WINAPI onConsoleControl(DWORD event)
{
    int status = 0;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        status = 130;
        break;
    case CTRL_CLOSE_EVENT:
        status = 129;
        break;
    default:
        return FALSE;  // log-off and shut-down go to the next handler
    }
    if (noteInterrupt(status)) {
        // The program ends once the half-written report is removed. After a
        // close the system ends it as soon as this returns, so this waits
        // (the system ends it after a few seconds whatever happens).
        if (event == CTRL_CLOSE_EVENT)
            Sleep(INFINITE);
        return TRUE;
    }
    // At once, as a signal ends it on Linux: nothing more of the replay runs.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    return TRUE;
}

// The console keeps a list of handlers: taking this one off leaves the others.
struct PreviousHandlers {};

void installInterruptHandlers(PreviousHandlers&) { SetConsoleCtrlHandler(onConsoleControl, TRUE); }

void restoreInterruptHandlers(const PreviousHandlers&) { SetConsoleCtrlHandler(onConsoleControl, FALSE); }

[[noreturn]] void endByInterrupt(int status) { std::_Exit(status); }

// Whether standard error is a console that shows the bar: one that takes
// "\r\033[K" (Windows 10 on, once asked to); it is set back as it was at
// the end. A redirection, or a terminal that is a pipe, gets no bar.
class ErrorTerminal {
public:
    ErrorTerminal() : handle_(GetStdHandle(STD_ERROR_HANDLE))
    {
        if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE || !GetConsoleMode(handle_, &previous_))
            return;
        if ((previous_ & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
            active_ = true;
        } else if (SetConsoleMode(handle_, previous_ | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
            active_ = true;
            restore_ = true;
        }
    }
    ~ErrorTerminal()
    {
        if (restore_)
            SetConsoleMode(handle_, previous_);
    }
    ErrorTerminal(const ErrorTerminal&) = delete;
    ErrorTerminal& operator=(const ErrorTerminal&) = delete;
    bool active() const { return active_; }

private:
    HANDLE handle_;
    DWORD previous_ = 0;
    bool active_ = false;
    bool restore_ = false;
};
#else
void onTerminatingSignal(int signal)
{
    if (noteInterrupt(signal))
        return;
    // Ended by the signal itself, as without a handler: the signal is
    // blocked in here and comes again as soon as this returns.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

constexpr int TERMINATING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

struct PreviousHandlers {
    struct sigaction actions[std::size(TERMINATING_SIGNALS)] {};
};

void installInterruptHandlers(PreviousHandlers& previous)
{
    struct sigaction action {};
    action.sa_handler = onTerminatingSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(TERMINATING_SIGNALS); ++i)
        ::sigaction(TERMINATING_SIGNALS[i], &action, &previous.actions[i]);
}

void restoreInterruptHandlers(const PreviousHandlers& previous)
{
    for (size_t i = 0; i < std::size(TERMINATING_SIGNALS); ++i)
        ::sigaction(TERMINATING_SIGNALS[i], &previous.actions[i], nullptr);
}

// As it would end without a handler.
[[noreturn]] void endByInterrupt(int signal)
{
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal);
}

// Whether standard error is a terminal, which shows the bar.
class ErrorTerminal {
public:
    bool active() const { return active_; }

private:
    bool active_ = isatty(STDERR_FILENO) != 0;
};
#endif

// Ctrl-C (SIGINT), SIGTERM and SIGHUP while a replay runs (on Windows Ctrl-C,
// Ctrl-Break and closing the console). The program still ends by the signal,
// as it would without a handler (a shell shows status 130 for Ctrl-C), but
// first the progress bar's line is cleared. While the report is written a
// signal is only noted, so that the half-written report can be removed
// before the program ends by it (endByReceivedSignal()).
class Interrupts {
public:
    Interrupts() { installInterruptHandlers(previous_); }
    ~Interrupts()
    {
        restoreInterruptHandlers(previous_);
        signalState.deferring = 0;
    }
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

    void defer() { signalState.deferring = 1; }
    bool received() const { return signalState.received != 0; }
    [[noreturn]] void endByReceivedSignal() const
    {
        const int signal = signalState.received;
        std::fflush(stdout);
        endByInterrupt(signal);
    }

private:
    PreviousHandlers previous_;
};

// Event lines on standard output, warnings and errors on standard error, and
// a progress bar (frames done, of the total, elapsed) on standard error only
// where someone watches it: a terminal. The bar's line is cleared before any
// other line is written and the bar drawn again after it, so that no line
// runs on from the bar.
class Printer {
public:
    Printer() : bar_(terminal_.active()) { timer_.start(); }
    ~Printer() { finish(); }
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    void setTotal(qint64 total) { total_ = total; }
    void frame()
    {
        ++done_;
        if (!bar_ || timer_.elapsed() < next_)
            return;
        next_ = timer_.elapsed() + 200;
        const double elapsed = timer_.elapsed() / 1000.0;
        if (total_ > 0) {
            const int width = 30;
            const int filled = static_cast<int>(std::min<qint64>(width, done_ * width / total_));
            text_ = QStringLiteral("[%1%2] %3/%4 frames, %5 s")
                        .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('.')))
                        .arg(done_)
                        .arg(total_)
                        .arg(elapsed, 0, 'f', 1)
                        .toUtf8();
        } else {
            text_ = QStringLiteral("%1 frames, %2 s").arg(done_).arg(elapsed, 0, 'f', 1).toUtf8();
        }
        drawBar();
    }
    void line(const json::Object& object)
    {
        clearBar();
        json::printLine(object);
        drawBar();
    }
    void warning(const QString& message)
    {
        clearBar();
        json::printError(QStringLiteral("replay: warning: %1").arg(message));
        drawBar();
    }
    // The bar goes for good: what follows is the result.
    void finish()
    {
        clearBar();
        bar_ = false;
    }

private:
    void drawBar()
    {
        if (!bar_ || text_.isEmpty())
            return;
        signalState.barOnScreen = 1;
        const QByteArray drawn = CLEAR_LINE + text_;
        std::fwrite(drawn.constData(), 1, static_cast<size_t>(drawn.size()), stderr);
        std::fflush(stderr);
    }
    void clearBar()
    {
        if (signalState.barOnScreen == 0)
            return;
        std::fputs(CLEAR_LINE, stderr);
        std::fflush(stderr);
        signalState.barOnScreen = 0;
    }

    ErrorTerminal terminal_;
    bool bar_;
    qint64 total_ = 0;
    qint64 done_ = 0;
    qint64 next_ = 0;
    QByteArray text_;
    QElapsedTimer timer_;
};

// Whether `inner` is `outer` or lies within it, both canonical paths.
bool within(const QByteArray& inner, const QByteArray& outer)
{
    return inner == outer || inner.startsWith(outer.endsWith('/') ? outer : outer + '/');
}

// A report folder that is or lies in a folder the replay reads (the report's
// files would be read as split images or stills next time, and a live start
// refuses a split image folder with anything else in it) or holds one (the
// report folder is replaced as a whole): why, or nothing.
std::optional<QString> reportFolderClash(const QString& report, const std::vector<std::pair<QString, QString>>& read)
{
    const QByteArray place = path_to_bytes(report);
    for (const auto& [what, folder] : read) {
        if (!is_directory(folder))
            continue;
        const std::optional<QString> canonical = canonical_path(folder);
        if (!canonical)
            continue;
        const QByteArray readBytes = path_to_bytes(*canonical);
        if (place == readBytes)
            return QStringLiteral("the report folder %1 is the %2 itself, which must hold nothing but its images; "
                                  "choose another folder")
                .arg(display_text(report), what);
        if (within(place, readBytes))
            return QStringLiteral("the report folder %1 lies within the %2 %3, which must hold nothing but its "
                                  "images; choose a folder outside it")
                .arg(display_text(report), what, display_text(*canonical));
        if (within(readBytes, place))
            return QStringLiteral("the report folder %1 holds the %2 %3, which replacing the report folder would "
                                  "remove; choose a folder outside it")
                .arg(display_text(report), what, display_text(*canonical));
    }
    return std::nullopt;
}

// "X,Y,W,H" within the frame's bounds, so that X + W and Y + H stay far
// inside an int; why not, or nothing.
constexpr int MAX_REGION_VALUE = 999999999;
std::optional<QString> parseRegion(const QString& text, cv::Rect& region)
{
    const QStringList parts = text.split(QLatin1Char(','));
    int numbers[4] = {};
    bool ok = parts.size() == 4;
    for (int p = 0; ok && p < 4; ++p)
        numbers[p] = parts.at(p).trimmed().toInt(&ok);
    if (!ok)
        return QStringLiteral("--region: invalid value \"%1\" (X,Y,W,H: four whole numbers)").arg(text);
    if (numbers[0] < 0 || numbers[1] < 0 || numbers[0] > MAX_REGION_VALUE || numbers[1] > MAX_REGION_VALUE)
        return QStringLiteral("--region: invalid value \"%1\" (X and Y must be 0 to %2)").arg(text).arg(MAX_REGION_VALUE);
    if (numbers[2] < 1 || numbers[3] < 1 || numbers[2] > MAX_REGION_VALUE || numbers[3] > MAX_REGION_VALUE)
        return QStringLiteral("--region: invalid value \"%1\" (W and H must be 1 to %2)").arg(text).arg(MAX_REGION_VALUE);
    region = cv::Rect(numbers[0], numbers[1], numbers[2], numbers[3]);
    return std::nullopt;
}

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
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::printf("%s\n", usage);
            return 0;
        }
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
        // Each option's range, named in its error.
        const char* range = nullptr;
        const auto number = [&value, &range](const char* allowed, auto inRange) -> std::optional<double> {
            bool ok = false;
            const double n = value.toDouble(&ok);
            if (ok && std::isfinite(n) && inRange(n))
                return n;
            range = allowed;
            return std::nullopt;
        };
        if (arg == QLatin1String("--settings")) {
            settingsPath = value;
        } else if (arg == QLatin1String("--folder")) {
            if (value.isEmpty())
                return requestError(QStringLiteral("--folder needs a folder name"));
            folder = value;
        } else if (arg == QLatin1String("--report")) {
            reportDir = value;
        } else if (arg == QLatin1String("--method")) {
            method = methodFromText(value);
            if (!method)
                range = "l2, histograms or phash";
        } else if (arg == QLatin1String("--threshold")) {
            threshold = number("0 to 1", [](double n) { return n >= 0 && n <= 1; });
        } else if (arg == QLatin1String("--pause")) {
            pause = number("0 to 999999999 seconds", [](double n) { return n >= 0 && n <= 999999999; });
        } else if (arg == QLatin1String("--fps")) {
            fps = number("a whole number from 30 to 5000",
                         [](double n) { return n >= 30 && n <= 5000 && std::floor(n) == n; });
        } else if (arg == QLatin1String("--start")) {
            start = number("0 or more seconds", [](double n) { return n >= 0; });
        } else if (arg == QLatin1String("--frame-rate")) {
            frameRate = number("0.001 to 10000 stills per second", [](double n) { return n >= 0.001 && n <= 10000; })
                            .value_or(0.0);
        } else if (arg == QLatin1String("--region")) {
            if (const std::optional<QString> error = parseRegion(value, region))
                return requestError(*error);
        } else {
            return requestError(QStringLiteral("unknown option %1\n%2").arg(arg, usage));
        }
        if (range)
            return requestError(QStringLiteral("%1: invalid value \"%2\" (%3)").arg(arg, value, QLatin1String(range)));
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
    // The report's place is checked now rather than after a long replay.
    std::optional<QString> reportFolder;
    if (reportDir) {
        reportFolder = resolve_report_folder(*reportDir, error);
        if (!reportFolder)
            return requestError(error);
        std::vector<std::pair<QString, QString>> read;
        if (settings.folderText != NO_FOLDER_SELECTED)
            read.emplace_back(QStringLiteral("split image folder"), settings.folderText);
        read.emplace_back(QStringLiteral("folder of stills"), *video);
        if (const std::optional<QString> clash = reportFolderClash(*reportFolder, read))
            return requestError(*clash);
        if (const std::optional<QString> problem = report_folder_problem(*reportFolder))
            return requestError(*problem);
    }

    Interrupts interrupts;
    Printer printer;
    const std::unique_ptr<FrameSource> source = open_frame_source(*video, frameRate, error);
    if (!source)
        return requestError(error);
    source->onWarning = [&printer](const QString& message) { printer.warning(message); };

    SimilarityTable table(settings.folderText, settings.method);
    printer.setTotal(source->frameCountHint());
    ReplayRunHost host(*source, settings);
    host.onFrame = [&table, &printer](double t, const cv::Mat& bgra) {
        table.addFrame(t, bgra);
        printer.frame();
    };
    std::vector<ReplayEvent> events;
    host.onEvent = [&events, &printer](const ReplayEvent& e) {
        events.push_back(e);
        json::Object line;
        line.add("t", json::number(e.time))
            .add("event", json::string(e.event))
            .add("image", optionalString(e.image))
            .add("loop", json::integer(e.loop))
            .add("similarity", json::optionalNumber(e.similarity));
        printer.line(line);
    };
    if (!host.prepare(region, start, error)) {
        printer.finish();
        return requestError(QStringLiteral("%1: %2").arg(display_text(*video), error));
    }

    RunEngine engine(host.ports());
    host.run(engine);
    if (host.runsStarted() == 0 && !host.refusals().empty()) {
        printer.finish();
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
    printer.finish();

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

    if (!reportFolder)
        return 0;
    interrupts.defer();
    QString warning;
    const QString videoName = folder_and_name(*video).second;
    const bool written = write_report(*reportFolder, table, events, thresholds, suggestions,
                                      videoName.isEmpty() ? *video : videoName,
                                      [&interrupts] { return interrupts.received(); }, error, warning);
    if (interrupts.received())
        interrupts.endByReceivedSignal();
    if (!written) {
        json::printError(QStringLiteral("replay: %1").arg(error));
        return 1;
    }
    if (!warning.isEmpty())
        json::printError(QStringLiteral("replay: warning: %1").arg(warning));
    return 0;
}
