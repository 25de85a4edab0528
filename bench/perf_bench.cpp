// The figures of a run's speed in one table, measured side by side in one go
// on a test display (scripts/bench.sh starts one and runs this):
//  - frames per second of the run's frame path per method at three region
//    sizes, beside the raw MIT-SHM floor of the same rectangle and beside a
//    straightforward pipeline that caches nothing;
//  - the CPU the built program uses at FPS Limit 60, running and idle with
//    the live view on, on a still picture and on one that changes every frame
//    (also with the window minimised), and beside it a bare loop that only
//    captures the same rectangle on the same grid;
//  - split latency: from the matching picture on the server to the key at a
//    listener in another process, and to the split command read by a fake
//    LiveSplit server over the timer link;
//  - the program's resident memory during a run at FPS Limit 5000;
//  - where a live view refresh of a picture that changes goes (capture,
//    scaling, conversion, Qt's painting and flushing), in the program's own
//    window in this process.
// A benchmark, not a test: it prints figures beside their targets and never
// fails because of them.
//   scripts/bench.sh [--long] [--only=fps,cpu,latency,memory,live]
#include <opencv2/imgproc.hpp>
#include <opencv2/imgcodecs.hpp>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QRect>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Vantrel.h"
#include "compare.h"
#include "e2e/e2e_harness.h"
#include "fake_livesplit_server.h"
#include "frame_pipeline.h"
#include "image_forms.h"
#include "run_plan.h"
#include "similarity_text.h"

// X11 last: its macros (None, Bool, Status) break Qt's and OpenCV's headers.
#include "x11_test_window.h"
#include "key_listener.h"
#include "shm_floor.h"

#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The value below which `fraction` of the values lie (nearest rank).
double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Lets Qt handle the program's output and the like while time passes.
void idle(double seconds)
{
    const auto start = Clock::now();
    while (secondsSince(start) < seconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}


// ---------------------------------------------------------------------------
// The game: a window of this process's own connection showing one of a few
// pictures made beforehand, so that a change costs the server a background
// switch and a clear, and nothing else.

cv::Mat gamePicture(int seed, int width, int height)
{
    cv::Mat picture;
    cv::resize(e2e::gamePicture(seed), picture, cv::Size(width, height), 0, 0, cv::INTER_NEAREST);
    return picture;
}

class GameWindow {
public:
    GameWindow(const std::string& title, int x, int y, int width, int height)
        : width_(width), height_(height)
    {
        if (!display_)
            return;
        window_ = std::make_unique<x11test::TestWindow>(display_.get(), x11test::windowAt(x, y, width, height, title));
        if (!window_->showAndWait())
            return;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display_.get(), window_->id(), XInternAtom(display_.get(), "_NET_FRAME_EXTENTS", False), 0,
                           4, False, XA_CARDINAL, &type, &format, &items, &after, &data);
        if (data && items == 4) {
            const auto* extents = reinterpret_cast<const long*>(data);  // left, right, top, bottom
            region_ = QRect(static_cast<int>(extents[0]), static_cast<int>(extents[2]), width, height);
            shown_ = true;
        }
        if (data)
            XFree(data);
    }
    ~GameWindow()
    {
        window_.reset();
        for (const Pixmap pixmap : pixmaps_)
            XFreePixmap(display_.get(), pixmap);
        if (gc_)
            XFreeGC(display_.get(), gc_);
    }
    GameWindow(const GameWindow&) = delete;
    GameWindow& operator=(const GameWindow&) = delete;

    bool isShown() const { return shown_; }
    Window id() const { return window_ ? window_->id() : 0; }
    // The content as a capture region: relative to the frame's top-left corner.
    QRect region() const { return region_; }

    // Keeps a picture (BGR, the content's size) on the server; its index.
    int addPicture(const cv::Mat& bgr)
    {
        Display* d = display_.get();
        const int screen = DefaultScreen(d);
        cv::Mat bgra;
        cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
        const Pixmap pixmap = XCreatePixmap(d, window_->id(), static_cast<unsigned>(width_),
                                            static_cast<unsigned>(height_), static_cast<unsigned>(DefaultDepth(d, screen)));
        if (!gc_)
            gc_ = XCreateGC(d, pixmap, 0, nullptr);
        XImage* image = XCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap,
                                     0, reinterpret_cast<char*>(bgra.data), static_cast<unsigned>(width_),
                                     static_cast<unsigned>(height_), 32, static_cast<int>(bgra.step));
        XPutImage(d, pixmap, gc_, image, 0, 0, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
        image->data = nullptr;  // the matrix owns the pixels
        XDestroyImage(image);
        XSync(d, False);
        pixmaps_.push_back(pixmap);
        return static_cast<int>(pixmaps_.size()) - 1;
    }

    // Shows a kept picture; it is on the server when this returns.
    void show(int index)
    {
        XSetWindowBackgroundPixmap(display_.get(), window_->id(), pixmaps_.at(static_cast<std::size_t>(index)));
        XClearWindow(display_.get(), window_->id());
        XSync(display_.get(), False);
    }

private:
    x11test::DisplayPtr display_{XOpenDisplay(nullptr)};
    std::unique_ptr<x11test::TestWindow> window_;
    int width_;
    int height_;
    bool shown_ = false;
    QRect region_;
    std::vector<Pixmap> pixmaps_;
    GC gc_ = nullptr;
};

// ---------------------------------------------------------------------------
// The table.

struct Row {
    std::string measure;
    std::string cells[3];  // 320x240, 640x480, 1920x1080
    std::string target;
    std::string met;  // "yes", "no" or empty
};

std::string verdict(bool met) { return met ? "yes" : "no"; }

struct Size {
    int width;
    int height;
    std::string name() const { return std::to_string(width) + "x" + std::to_string(height); }
};

const Size kSizes[] = {{320, 240}, {640, 480}, {1920, 1080}};
constexpr int kMainSize = 1;  // 640x480: the size of the targets, the CPU, latency and memory runs

// ---------------------------------------------------------------------------
// 1. Frames per second of the run's frame path beside the floor.

// Calls per second of `work` and of `floor`, run in alternating batches of
// about 20 ms each for `budget` seconds, so that a change of the machine's
// load weighs on both alike. Medians of the batches.
std::pair<double, double> ratesBesideFloor(const std::function<void()>& work, const std::function<void()>& floor,
                                           double budget)
{
    const auto perCall = [](const std::function<void()>& f) {
        f();  // first call: buffers are made
        int calls = 0;
        const auto start = Clock::now();
        while (secondsSince(start) < 0.05) {
            f();
            ++calls;
        }
        return secondsSince(start) / calls;
    };
    const int workBatch = std::max(1, static_cast<int>(0.02 / perCall(work)));
    const int floorBatch = std::max(1, static_cast<int>(0.02 / perCall(floor)));
    std::vector<double> workTimes;
    std::vector<double> floorTimes;
    const auto start = Clock::now();
    while (secondsSince(start) < budget) {
        auto batch = Clock::now();
        for (int i = 0; i < workBatch; ++i)
            work();
        workTimes.push_back(secondsSince(batch) / workBatch);
        batch = Clock::now();
        for (int i = 0; i < floorBatch; ++i)
            floor();
        floorTimes.push_back(secondsSince(batch) / floorBatch);
    }
    return {1.0 / median(workTimes), 1.0 / median(floorTimes)};
}

// The same in `rounds` rounds of `budget` seconds: the round of the median
// fraction of the floor, and the lowest and highest fraction. On two cores
// the fraction moves with where the scheduler puts this process beside the
// X server, for seconds at a time, hence several rounds for the targets.
struct RatesBesideFloor {
    double rate;
    double floorRate;
    double lowRatio;
    double highRatio;
};

RatesBesideFloor roundsBesideFloor(const std::function<void()>& work, const std::function<void()>& floor,
                                   double budget, int rounds)
{
    std::vector<std::pair<double, double>> measured;
    for (int r = 0; r < rounds; ++r)
        measured.push_back(ratesBesideFloor(work, floor, budget));
    const auto ratio = [](const std::pair<double, double>& m) { return m.first / m.second; };
    std::sort(measured.begin(), measured.end(),
              [&](const auto& a, const auto& b) { return ratio(a) < ratio(b); });
    const auto& middle = measured[measured.size() / 2];
    return {middle.first, middle.second, ratio(measured.front()), ratio(measured.back())};
}

// Microseconds a call of `step` takes: the median of batches of about 10 ms.
double microsPerCall(const std::function<void()>& step, double budget = 0.3)
{
    step();
    int batch = 1;
    std::vector<double> times;
    const auto start = Clock::now();
    while (secondsSince(start) < budget) {
        const auto begin = Clock::now();
        for (int i = 0; i < batch; ++i)
            step();
        const double took = secondsSince(begin);
        times.push_back(took / batch);
        if (took < 0.01)
            batch *= 2;
    }
    return 1e6 * median(times);
}

void measureFrameRates(std::vector<Row>& table)
{
    volatile double sink = 0.0;  // keeps the compiler from dropping results
    std::fprintf(stderr, "frame path: painting a 1920x1080 window\n");
    auto windows = platform::createWindowSystem();
    const std::string title = "Vantrel bench game (frame path)";
    GameWindow game(title, 0, 0, 1920, 1080);
    x11test::DisplayPtr display(XOpenDisplay(nullptr));
    if (!windows || !display || !game.isShown()) {
        table.push_back({"Frame path: no display or no game window", {}, {}, {}});
        return;
    }
    game.show(game.addPicture(gamePicture(3, 1920, 1080)));
    // The program finds the window by its title; the region is relative to
    // the frame's top-left corner.
    platform::WindowHandle hwnd = windows->findWindow(title);
    if (hwnd == 0)
        hwnd = game.id();
    const platform::Rect outer = windows->windowRect(hwnd);

    const cv::Mat split = e2e::gamePicture(1);  // comparison size, never matches picture 3
    cv::Mat mask(RESIZE_HEIGHT, RESIZE_WIDTH, CV_8UC1, cv::Scalar(255));
    mask(cv::Rect(0, 0, RESIZE_WIDTH / 2, RESIZE_HEIGHT / 2)).setTo(0);

    struct Variant {
        std::string name;
        int method;
        bool masked;
        bool labels;
    };
    const Variant variants[] = {
        {"L2 Norm", L2_NORM, false, true},
        {"L2 Norm, similarity displays off", L2_NORM, false, false},
        {"L2 Norm, masked", L2_NORM, true, true},
        {"Histograms", HISTOGRAMS, false, true},
        {"Histograms, masked", HISTOGRAMS, true, true},
        {"pHash", PHASH, false, true},
        {"pHash, masked", PHASH, true, true},
    };
    constexpr std::size_t kVariants = std::size(variants);
    double rates[kVariants][3] = {};
    double ratios[kVariants][3] = {};
    double floors[3] = {};
    double straightforward[3] = {};
    double straightforwardRatio[3] = {};
    std::pair<double, double> ratioRanges[kVariants][3] = {};
    std::pair<double, double> straightforwardRange[3] = {};
    constexpr int kTargetRounds = 5;  // for the cells the targets are about
    const char* stepNames[] = {
        "the floor (XShmGetImage alone)",
        "window test (windowTitle)",
        "capture (FramePipeline::capture: the backend's checks and read)",
        "comparison form (scaling + colour conversion)",
        "similarity, L2 Norm (PreparedImage)",
        "the two similarity label texts",
    };
    double steps[std::size(stepNames)][3] = {};
    constexpr double budget = 1.2;

    for (int s = 0; s < 3; ++s) {
        const Size size = kSizes[s];
        const QRect r = game.region();
        const platform::Rect rect{r.x(), r.y(), r.x() + size.width, r.y() + size.height};
        const int screenX = outer.left + r.x();
        const int screenY = outer.top + r.y();
        ShmFloor floorShm(display.get(), size.width, size.height);
        const auto floor = [&] { floorShm.read(screenX, screenY); };
        std::vector<double> floorRates;

        for (std::size_t v = 0; v < kVariants; ++v) {
            const Variant& variant = variants[v];
            std::fprintf(stderr, "frame path: %s, %s\n", size.name().c_str(), variant.name.c_str());
            FramePipeline frames;
            PreparedImage image(split, variant.masked ? mask : cv::Mat());
            double highest = 0.001;
            // What a frame of a run does: the window test, the capture in
            // comparison form, the comparison, the two label texts.
            const auto frame = [&] {
                if (windows->windowTitle(hwnd).empty())
                    return;
                const cv::Mat& capture = frames.captureForComparison(windows.get(), hwnd, rect, variant.masked);
                const double similarity = image.similarity(variant.method, capture);
                if (variant.labels) {
                    highest = std::max(highest, similarity);
                    const QString live = similarity_label_text(similarity);
                    const QString best = similarity_label_text(highest);
                    sink = sink + static_cast<double>(live.size() + best.size());
                }
                sink = sink + similarity;
            };
            const RatesBesideFloor measured =
                roundsBesideFloor(frame, floor, budget, s == kMainSize && v < 2 ? kTargetRounds : 1);
            rates[v][s] = measured.rate;
            ratios[v][s] = measured.rate / measured.floorRate;
            ratioRanges[v][s] = {measured.lowRatio, measured.highRatio};
            floorRates.push_back(measured.floorRate);
        }

        // Where a frame's time goes: the steps of the L2 Norm frame one by one.
        std::fprintf(stderr, "frame path: %s, steps\n", size.name().c_str());
        {
            FramePipeline frames;
            PreparedImage image(split, cv::Mat());
            const cv::Mat* captured = &frames.capture(windows.get(), hwnd, rect);
            const cv::Mat* form = &frames.comparisonForm(*captured, false);
            steps[0][s] = microsPerCall(floor);
            steps[1][s] = microsPerCall([&] { sink = sink + static_cast<double>(windows->windowTitle(hwnd).size()); });
            steps[2][s] = microsPerCall([&] { captured = &frames.capture(windows.get(), hwnd, rect); });
            steps[3][s] = microsPerCall([&] { form = &frames.comparisonForm(*captured, false); });
            steps[4][s] = microsPerCall([&] { sink = sink + image.similarity(L2_NORM, *form); });
            steps[5][s] = microsPerCall([&] {
                sink = sink + static_cast<double>(similarity_label_text(0.123456).size() +
                                                      similarity_label_text(0.654321).size());
            });
        }

        // MIT-SHM, then OpenCV with fresh matrices every frame.
        std::fprintf(stderr, "frame path: %s, straightforward pipeline\n", size.name().c_str());
        ShmFloor plainShm(display.get(), size.width, size.height);
        const auto plain = [&] {
            plainShm.read(screenX, screenY);
            const cv::Mat bgra(size.height, size.width, CV_8UC4, plainShm.data(), plainShm.bytesPerLine());
            cv::Mat scaled;
            cv::resize(bgra, scaled, cv::Size(RESIZE_WIDTH, RESIZE_HEIGHT), 0, 0, cv::INTER_LINEAR);
            cv::Mat bgr;
            cv::cvtColor(scaled, bgr, cv::COLOR_BGRA2BGR);
            const double error = cv::norm(split, bgr, cv::NORM_L2);
            sink = sink + 1.0 - error / std::sqrt(static_cast<double>(split.total() * 3) * 255.0 * 255.0);
        };
        const RatesBesideFloor measured =
            roundsBesideFloor(plain, floor, budget, s == kMainSize ? kTargetRounds : 1);
        straightforward[s] = measured.rate;
        straightforwardRatio[s] = measured.rate / measured.floorRate;
        straightforwardRange[s] = {measured.lowRatio, measured.highRatio};
        floorRates.push_back(measured.floorRate);
        floors[s] = median(floorRates);
    }

    Row floorRow{"MIT-SHM floor: XShmGetImage of the rectangle into a reused segment", {}, "", ""};
    Row plainRow{"Straightforward pipeline: MIT-SHM, resize, cvtColor, norm (L2), nothing cached", {}, "", ""};
    for (int s = 0; s < 3; ++s) {
        floorRow.cells[s] = format("%.0f fps", floors[s]);
        plainRow.cells[s] = format("%.0f fps", straightforward[s]) + format(" (%.2f)", straightforwardRatio[s]);
        if (s == kMainSize)
            plainRow.cells[s] += format(" [%.2f–", straightforwardRange[s].first) +
                                 format("%.2f]", straightforwardRange[s].second);
    }
    table.push_back(floorRow);
    table.push_back(plainRow);
    for (std::size_t v = 0; v < kVariants; ++v) {
        Row row{"Run frame path, " + variants[v].name, {}, "", ""};
        for (int s = 0; s < 3; ++s) {
            row.cells[s] = format("%.0f fps", rates[v][s]) + format(" (%.2f; ", ratios[v][s]) +
                           format("%.1fx)", ratios[v][s] / straightforwardRatio[s]);
            if (s == kMainSize && v < 2)
                row.cells[s] += format(" [%.2f–", ratioRanges[v][s].first) + format("%.2f]", ratioRanges[v][s].second);
        }
        if (v == 0) {
            row.target = "≥ 0.40 of floor; ≥ 2x straightforward (640x480)";
            row.met = verdict(ratios[v][kMainSize] >= 0.40 &&
                              ratios[v][kMainSize] >= 2 * straightforwardRatio[kMainSize]);
        } else if (v == 1) {
            row.target = "≥ 0.50 of floor (640x480)";
            row.met = verdict(ratios[v][kMainSize] >= 0.50);
        }
        table.push_back(row);
    }
    for (std::size_t i = 0; i < std::size(stepNames); ++i) {
        Row row{std::string("Step of a frame, µs: ") + stepNames[i], {}, "", ""};
        for (int s = 0; s < 3; ++s)
            row.cells[s] = format("%.1f µs", steps[i][s]);
        table.push_back(row);
    }
}

// ---------------------------------------------------------------------------
// The built program, started as a runner starts it.

// The time a process's threads have been on a CPU, in seconds: the
// scheduler's own sum in nanoseconds (/proc/PID/task/TID/schedstat). The
// utime and stime of /proc/PID/stat come in 10 ms units, a tenth of what a
// 6-second window of a program at 1.5 % uses.
std::optional<double> cpuSeconds(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList threads = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (threads.isEmpty())
        return std::nullopt;
    double nanoseconds = 0;
    for (const QString& thread : threads) {
        std::ifstream file(tasks.filePath(thread + QStringLiteral("/schedstat")).toStdString());
        double onCpu = 0;
        if (file >> onCpu)
            nanoseconds += onCpu;
    }
    return nanoseconds / 1e9;
}

// VmRSS in megabytes (MiB).
std::optional<double> residentMegabytes(qint64 pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(file, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return std::nullopt;
}

// The CPU processes use, as % of one core, over `windows` windows of
// `seconds` each, measured side by side in the same windows: per process,
// the share in each window. On a small machine the figure moves with where
// the scheduler puts the program beside the X server, hence several windows.
// `tick` (if any) runs every `period` seconds meanwhile. Nothing when a
// process has gone.
std::optional<std::vector<std::vector<double>>> cpuShares(const std::vector<qint64>& pids, int windows, double seconds,
                                                          const std::function<void()>& tick = {},
                                                          double period = 1.0 / 60)
{
    std::vector<std::vector<double>> shares(pids.size());
    for (int w = 0; w < windows; ++w) {
        std::vector<std::optional<double>> before;
        for (const qint64 pid : pids)
            before.push_back(cpuSeconds(pid));
        const auto start = Clock::now();
        auto next = start;
        while (secondsSince(start) < seconds) {
            if (tick) {
                tick();
                next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period));
                std::this_thread::sleep_until(next);
            } else {
                idle(0.05);
            }
            QCoreApplication::processEvents();
        }
        const double elapsed = secondsSince(start);
        for (std::size_t p = 0; p < pids.size(); ++p) {
            const std::optional<double> after = cpuSeconds(pids[p]);
            if (!before[p] || !after)
                return std::nullopt;
            shares[p].push_back(100.0 * (*after - *before[p]) / elapsed);
        }
    }
    return shares;
}

// The median of values and their range.
struct CpuShare {
    double median;
    double low;
    double high;
};

CpuShare spread(const std::vector<double>& values)
{
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return CpuShare{median(values), *low, *high};
}

std::optional<CpuShare> cpuShare(qint64 pid, int windows, double seconds, const std::function<void()>& tick = {})
{
    const auto shares = cpuShares({pid}, windows, seconds, tick);
    return shares ? std::optional(spread(shares->front())) : std::nullopt;
}

// The bare capture loop: the program's own capture of the rectangle, and
// nothing else, paced like a run (whole periods after an origin). Runs in a
// process of its own (this program, started with --capture-loop) so that the
// scheduler sums its CPU as it sums Vantrel's. With MIT-SHM the X server
// writes the pixels and the loop never reads them; `readPixels` makes it
// read each byte once (cv::sum), the least that any use of them costs.
int captureLoop(const std::string& title, const platform::Rect& rect, double fps, bool readPixels)
{
    const std::unique_ptr<platform::WindowSystem> windows = platform::createWindowSystem();
    if (!windows)
        return 1;
    const platform::WindowHandle window = windows->findWindow(title);
    if (window == 0)
        return 1;
    const double period = 1.0 / fps;
    const auto origin = Clock::now();
    volatile std::uint8_t sink = 0;
    for (;;) {
        const platform::BgraImage image = windows->capture(window, rect);
        if (image.pixels && readPixels)
            sink = sink + static_cast<std::uint8_t>(
                              cv::sum(cv::Mat(image.height, image.width, CV_8UC4, image.pixels))[0]);
        else if (image.pixels)
            sink = sink + image.pixels[0];
        std::this_thread::sleep_for(std::chrono::duration<double>(frame_sleep_seconds(secondsSince(origin), period)));
    }
}

class CaptureLoop {
public:
    CaptureLoop(const std::string& title, const QRect& region, double fps, bool readPixels = false)
    {
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--capture-loop"), QString::fromStdString(title), QString::number(region.x()),
                        QString::number(region.y()), QString::number(region.width()),
                        QString::number(region.height()), QString::number(fps),
                        readPixels ? QStringLiteral("read") : QStringLiteral("bare")});
        process_.waitForStarted();
        idle(1.0);
    }
    ~CaptureLoop()
    {
        process_.kill();
        process_.waitForFinished();
    }
    CaptureLoop(const CaptureLoop&) = delete;
    CaptureLoop& operator=(const CaptureLoop&) = delete;

    bool isRunning() const { return process_.state() == QProcess::Running; }
    qint64 pid() const { return process_.processId(); }

private:
    QProcess process_;
};

// A working folder with split images and a settings file, and the program
// started in it.
class Session {
public:
    // `args` go to the program (a timer link).
    Session(const GameWindow& game, const std::string& title, double fps,
            const std::vector<std::pair<QString, cv::Mat>>& images, const QStringList& args = {})
    {
        const QString folder = work_.filePath(QStringLiteral("splits"));
        QDir().mkpath(folder);
        for (const auto& [name, picture] : images)
            cv::imwrite((folder + QLatin1Char('/') + name).toStdString(), picture);
        e2e::RunSettings settings;
        settings.splitFolder = folder;
        settings.windowTitle = QString::fromStdString(title);
        settings.region = game.region();
        settings.fpsLimit = fps;
        settings.pause = 0.0;
        settings.threshold = 0.9;
        QFile file(work_.filePath(QStringLiteral("settings.pkl")));
        if (!file.open(QIODevice::WriteOnly) || file.write(e2e::settingsFile(settings)) < 0)
            return;
        file.close();
        vantrel_ = std::make_unique<e2e::VantrelProcess>(work_.path(), QStringLiteral(VANTREL_APP), args);
        int boxes = 0;
        main_window_ = vantrel_->waitForMainWindow(&boxes);
        if (main_window_.isEmpty() || boxes != 0) {
            std::fprintf(stderr, "vantrel did not start cleanly: %s\n", vantrel_->output().toLocal8Bit().constData());
            main_window_.clear();
            return;
        }
        // Start-up work (fonts, the first live view pictures) settles.
        idle(2.0);
    }
    ~Session()
    {
        if (vantrel_ && !main_window_.isEmpty())
            vantrel_->closeAndWait(main_window_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool isUp() const { return vantrel_ && !main_window_.isEmpty() && vantrel_->isRunning(); }
    qint64 pid() const { return vantrel_->pid(); }
    const QString& mainWindow() const { return main_window_; }

private:
    QTemporaryDir work_;
    std::unique_ptr<e2e::VantrelProcess> vantrel_;
    QString main_window_;
};

// The check boxes' and the Start button's places in the main window's
// content: the layout's geometry below the menu bar.
constexpr int kMenuBarHeight = 21;
const QRect kLiveCaptureRegionBox(125, kMenuBarHeight + 253, 121, 17);
const QRect kLiveSimilarityBox(10, kMenuBarHeight + 330, 111, 17);
const QRect kHighestSimilarityBox(10, kMenuBarHeight + 351, 131, 17);
const QRect kStartButton(506, kMenuBarHeight + 425, 101, 31);

// Watches a part of the main window (`part`: its place in the content) for a
// change of look.
class Look {
public:
    Look(const QString& mainWindow, const QRect& part)
        : on_screen_(part.translated(e2e::windowGeometry(mainWindow).topLeft())), before_(grab())
    {
    }
    // Waits until the part looks different from when this was made.
    bool changes() const
    {
        return !before_.empty() &&
               e2e::waitUntil([&] { return cv::norm(before_, grab(), cv::NORM_INF) != 0; }, 5000);
    }
    QPoint point() const { return on_screen_.topLeft() + QPoint(6, on_screen_.height() / 2); }

private:
    cv::Mat grab() const
    {
        if (!display_)
            return {};
        return x11test::grabScreen(display_.get(), on_screen_.x(), on_screen_.y(), on_screen_.width(),
                                   on_screen_.height());
    }

    x11test::DisplayPtr display_{XOpenDisplay(nullptr)};
    QRect on_screen_;
    cv::Mat before_;
};

// Unticks a check box with a click and waits until it looks unticked.
bool untick(const QString& mainWindow, const QRect& box)
{
    const Look look(mainWindow, box);
    const QPoint at = look.point();
    e2e::run(QStringLiteral("xdotool"), {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    return look.changes();
}

const QString kStartKey = QStringLiteral("F1");
const QString kResetKey = QStringLiteral("F2");

// Presses the timer's key that starts (or resets) a run, as the user does, and
// waits until the Start button shows that the run started (ended).
bool pressRunKey(const QString& mainWindow, const QString& key)
{
    const Look look(mainWindow, kStartButton);
    e2e::pressAtOnce({key});
    return look.changes();
}

// ---------------------------------------------------------------------------
// 2. CPU at FPS Limit 60, and idle with the live view on: on a still picture
// and on one that changes every frame, as a game's does.

// Minimises the main window (true once the window manager has), or shows it
// again (true once it is viewable).
bool minimise(const QString& mainWindow)
{
    e2e::run(QStringLiteral("xdotool"), {"windowminimize", "--sync", mainWindow});
    return e2e::waitUntil([&] { return e2e::visibleWindow(QStringLiteral("Vantrel")).isEmpty(); }, 5000);
}

bool restore(const QString& mainWindow)
{
    e2e::run(QStringLiteral("xdotool"), {"windowactivate", "--sync", mainWindow});
    return e2e::waitUntil([&] { return e2e::visibleWindow(QStringLiteral("Vantrel")) == mainWindow; }, 5000);
}

void measureCpu(std::vector<Row>& table, int windows, double seconds)
{
    const Size size = kSizes[kMainSize];
    const std::string title = "Vantrel bench game (CPU)";
    GameWindow game(title, 1300, 200, size.width, size.height);
    if (!game.isShown()) {
        table.push_back({"CPU: the game window did not show", {}, {}, {}});
        return;
    }
    const int still = game.addPicture(gamePicture(0, size.width, size.height));
    const int other = game.addPicture(gamePicture(5, size.width, size.height));
    game.show(still);
    Session session(game, title, 60.0, {{QStringLiteral("1.png"), gamePicture(1, size.width, size.height)}});
    if (!session.isUp()) {
        table.push_back({"CPU: vantrel did not start", {}, {}, {}});
        return;
    }
    // The game redraws every frame: a new picture 60 times a second, drawn
    // by this process's own connection.
    bool showingOther = false;
    const auto redraw = [&] {
        showingOther = !showingOther;
        game.show(showingOther ? other : still);
    };
    const auto percentText = [](std::optional<CpuShare> value) {
        return value ? format("%.2f %%", value->median) + format(" (%.2f–", value->low) + format("%.2f)", value->high)
                     : std::string("(not measured)");
    };
    const auto row = [&](const std::string& measure, std::optional<CpuShare> value, std::optional<double> target) {
        table.push_back({measure,
                         {"–", percentText(value), "–"},
                         target ? format("≤ %.1f %%", *target) : std::string(),
                         value && target ? verdict(value->median <= *target) : ""});
    };

    std::fprintf(stderr, "CPU: idle, live view on, still picture\n");
    const std::optional<CpuShare> idleStill = cpuShare(session.pid(), windows, seconds);
    std::fprintf(stderr, "CPU: idle, live view on, picture changing 60 times a second\n");
    const std::optional<CpuShare> idleChanging = cpuShare(session.pid(), windows, seconds, redraw);
    std::fprintf(stderr, "CPU: idle, live view on, picture changing, window minimised\n");
    std::optional<CpuShare> idleMinimised;
    if (minimise(session.mainWindow())) {
        idle(1.0);
        idleMinimised = cpuShare(session.pid(), windows, seconds, redraw);
    }
    const bool restored = restore(session.mainWindow());
    game.show(still);
    idle(1.0);

    std::fprintf(stderr, "CPU: run at FPS Limit 60, default controls, still picture\n");
    const bool started = restored && pressRunKey(session.mainWindow(), kStartKey);
    idle(2.0);
    const std::optional<CpuShare> runDefault = started ? cpuShare(session.pid(), windows, seconds) : std::nullopt;
    std::fprintf(stderr, "CPU: run at FPS Limit 60, default controls, picture changing\n");
    const std::optional<CpuShare> runDefaultChanging =
        started ? cpuShare(session.pid(), windows, seconds, redraw) : std::nullopt;
    game.show(still);

    std::fprintf(stderr, "CPU: run at FPS Limit 60, live view and similarity displays off, still picture\n");
    pressRunKey(session.mainWindow(), kResetKey);
    idle(1.0);
    const bool unticked = untick(session.mainWindow(), kLiveCaptureRegionBox) &&
                          untick(session.mainWindow(), kLiveSimilarityBox) &&
                          untick(session.mainWindow(), kHighestSimilarityBox);
    const bool startedQuiet = unticked && pressRunKey(session.mainWindow(), kStartKey);
    idle(2.0);
    const std::optional<CpuShare> runQuiet = startedQuiet ? cpuShare(session.pid(), windows, seconds) : std::nullopt;

    // The same run beside the bare capture loop, and beside a loop that also
    // reads what it captured, all measured in the same windows, so that a
    // change of the machine's load weighs on them alike.
    std::fprintf(stderr, "CPU: the same, picture changing, beside the bare capture loop\n");
    std::optional<CpuShare> runQuietChanging;
    std::optional<CpuShare> bare;
    std::optional<CpuShare> multiple;
    std::optional<CpuShare> reading;
    std::optional<CpuShare> readingMultiple;
    if (startedQuiet) {
        const CaptureLoop loop(title, game.region(), 60.0);
        const CaptureLoop readingLoop(title, game.region(), 60.0, true);
        const auto shares = loop.isRunning() && readingLoop.isRunning()
                                ? cpuShares({session.pid(), loop.pid(), readingLoop.pid()}, windows, seconds, redraw)
                                : std::nullopt;
        const auto ratios = [&](std::size_t of) {
            std::vector<double> values;
            for (std::size_t w = 0; w < shares->at(0).size(); ++w)
                values.push_back(shares->at(0)[w] / std::max(shares->at(of)[w], 1e-6));
            return spread(values);
        };
        if (shares) {
            runQuietChanging = spread(shares->at(0));
            bare = spread(shares->at(1));
            multiple = ratios(1);
            reading = spread(shares->at(2));
            readingMultiple = ratios(2);
        }
    }
    game.show(still);
    pressRunKey(session.mainWindow(), kResetKey);

    row("CPU of vantrel, run at FPS Limit 60, never matching, default controls, still picture", runDefault, 3.0);
    row("CPU of vantrel, same, picture changing every frame", runDefaultChanging, 4.0);
    row("CPU of vantrel, same, Live Capture Region and both similarity displays off, still picture", runQuiet, 1.2);
    row("CPU of vantrel, same (displays off), picture changing every frame", runQuietChanging, std::nullopt);
    row("CPU of the bare capture loop: the program's capture of the same rectangle, 60 times a second on the "
        "same grid, alone in a process (measured beside the row above)",
        bare, std::nullopt);
    const auto multipleText = [](std::optional<CpuShare> value) {
        return value ? format("%.2fx", value->median) + format(" (%.2f–", value->low) + format("%.2f)", value->high)
                     : std::string("(not measured)");
    };
    table.push_back({"CPU of vantrel, displays off, picture changing, as a multiple of the bare capture loop (per "
                     "window)",
                     {"–", multipleText(multiple), "–"},
                     "≤ 1.5x",
                     multiple ? verdict(multiple->median <= 1.5) : ""});
    row("CPU of a capture loop that also reads each captured byte once (cv::sum), measured beside the two above",
        reading, std::nullopt);
    table.push_back({"CPU of vantrel, displays off, picture changing, as a multiple of the loop that reads its "
                     "captures (per window)",
                     {"–", multipleText(readingMultiple), "–"},
                     "",
                     ""});
    row("CPU of vantrel, idle, live view on, still picture", idleStill, 1.5);
    row("CPU of vantrel, idle, live view on, picture changing every frame", idleChanging, 3.0);
    row("CPU of vantrel, idle, live view on, picture changing, window minimised", idleMinimised, std::nullopt);
}

// ---------------------------------------------------------------------------
// 3. Split latency: from the matching picture on the server to the timer's
// receipt of the split, by the key path (the key at the listener) and over a
// link to LiveSplit's server (the command read by a fake server on a thread of
// this process), measured one after the other in the same conditions.

// The timer a link reaches: notes the time it reads each split.
class LinkedTimer {
public:
    LinkedTimer()
        : server_(FakeLiveSplit::Transport::Tcp, {.splits = 1000000}, "NotRunning", -1,
                  [this](const QString& command) {
                      if (command != QLatin1String("split"))
                          return;
                      const std::lock_guard lock(mutex_);
                      splits_.push_back(nowNs());
                      heard_.notify_all();
                  })
    {
    }

    bool isReady() const { return server_.isListening(); }
    QString url() const { return QStringLiteral("livesplit-tcp://127.0.0.1:%1").arg(server_.port()); }
    // The runner starts the timer; the run follows it.
    void start() { server_.act(QStringLiteral("starttimer")); }

    // The time of the next split read, waiting up to `timeoutMs`.
    std::optional<std::int64_t> next(int timeoutMs)
    {
        std::unique_lock lock(mutex_);
        if (!heard_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !splits_.empty(); }))
            return std::nullopt;
        const std::int64_t received = splits_.front();
        splits_.pop_front();
        return received;
    }
    void drain()
    {
        const std::lock_guard lock(mutex_);
        splits_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable heard_;
    std::deque<std::int64_t> splits_;
    FakeLiveSplitThread server_;  // last: it stops calling in before the rest goes
};

// How the split reaches the timer.
enum class SplitPath { Key, Link };

void measureLatency(std::vector<Row>& table, bench::KeyListener& listener, double fps, int splits, SplitPath path)
{
    const Size size = kSizes[kMainSize];
    const bool linked = path == SplitPath::Link;
    const std::string title = "Vantrel bench game (latency " + std::to_string(static_cast<int>(fps))
                              + (linked ? ", link)" : ")");
    GameWindow game(title, 1300, 200, size.width, size.height);
    const std::string measure = (linked ? "Split latency over the LiveSplit server link (TCP, to the command read)"
                                        : "Split latency")
                                + format(" at FPS Limit %.0f, median / 99th percentile", fps);
    std::optional<LinkedTimer> linkedTimer;
    if (linked)
        linkedTimer.emplace();
    if (!game.isShown() || (linked ? !linkedTimer->isReady() : !listener.isReady())) {
        table.push_back({measure + ": no game window or no timer", {}, {}, {}});
        return;
    }
    // Images alternate between two pictures: each split is triggered by
    // showing the other one. One more split than measured: the first warms up.
    const cv::Mat pictures[2] = {gamePicture(1, size.width, size.height), gamePicture(2, size.width, size.height)};
    const int shown[2] = {game.addPicture(pictures[0]), game.addPicture(pictures[1])};
    std::vector<std::pair<QString, cv::Mat>> images;
    for (int i = 0; i <= splits; ++i)
        images.emplace_back(QString::asprintf("%04d.png", i), pictures[i % 2]);
    game.show(shown[1]);
    Session session(game, title, fps, images,
                    linked ? QStringList{QStringLiteral("--timer"), linkedTimer->url()} : QStringList{});
    if (!session.isUp()) {
        table.push_back({measure + ": vantrel did not start", {}, {}, {}});
        return;
    }
    std::fprintf(stderr, "latency: FPS Limit %.0f, %d splits, %s\n", fps, splits, linked ? "link" : "keys");
    bool started = false;
    if (linked) {
        // The runner starts the timer; the link sees it at its next poll.
        const Look look(session.mainWindow(), kStartButton);
        linkedTimer->start();
        started = look.changes();
    } else {
        started = pressRunKey(session.mainWindow(), kStartKey);
    }
    if (!started) {
        table.push_back({measure + ": the run did not start", {}, {}, {}});
        return;
    }
    idle(1.0);
    const auto drain = [&] { linked ? linkedTimer->drain() : listener.drain(); };
    const auto received = [&] { return linked ? linkedTimer->next(2000) : listener.next(2000); };
    drain();

    std::mt19937 random(12345);
    std::uniform_real_distribution<double> gap(0.03, 0.07);  // not in step with the frames
    std::vector<double> latenciesMs;
    int missed = 0;
    for (int i = 0; i <= splits; ++i) {
        idle(gap(random));
        drain();
        game.show(shown[i % 2]);
        const std::int64_t onServer = nowNs();
        const std::optional<std::int64_t> got = received();
        if (!got) {
            ++missed;
            continue;
        }
        if (i > 0)
            latenciesMs.push_back(static_cast<double>(*got - onServer) / 1e6);
    }
    const double period = 1000.0 / fps;
    const double medianMs = median(latenciesMs);
    const double p99Ms = percentile(latenciesMs, 0.99);
    const double medianTarget = 0.6 * period + 2.0;
    const double p99Target = period + 5.0;
    Row row{measure + format(" (%.0f splits", static_cast<double>(latenciesMs.size())) +
                (missed ? format(", %.0f missed)", missed) : std::string(")")),
            {"–", format("%.1f", medianMs) + format(" / %.1f ms", p99Ms), "–"},
            format("≤ %.1f", medianTarget) + format(" / ≤ %.1f ms", p99Target),
            verdict(!latenciesMs.empty() && missed == 0 && medianMs <= medianTarget && p99Ms <= p99Target)};
    // The targets are the key path's; the link's figure stands beside it.
    if (linked) {
        row.target.clear();
        row.met.clear();
    }
    table.push_back(row);
}

// ---------------------------------------------------------------------------
// 4. Resident memory during a run at FPS Limit 5000.

void measureMemory(std::vector<Row>& table, bool longMode)
{
    const Size size = kSizes[kMainSize];
    const std::string title = "Vantrel bench game (memory)";
    GameWindow game(title, 1300, 200, size.width, size.height);
    if (!game.isShown()) {
        table.push_back({"Memory: the game window did not show", {}, {}, {}});
        return;
    }
    game.show(game.addPicture(gamePicture(0, size.width, size.height)));
    Session session(game, title, 5000.0, {{QStringLiteral("1.png"), gamePicture(1, size.width, size.height)}});
    if (!session.isUp()) {
        table.push_back({"Memory: vantrel did not start", {}, {}, {}});
        return;
    }
    std::fprintf(stderr, "memory: run at FPS Limit 5000 for %s\n", longMode ? "10 minutes" : "1 minute");
    if (!pressRunKey(session.mainWindow(), kStartKey)) {
        table.push_back({"Memory: the run did not start", {}, {}, {}});
        return;
    }
    const auto start = Clock::now();
    const auto until = [&](double seconds) {
        idle(seconds - secondsSince(start));
        return residentMegabytes(session.pid());
    };
    const std::optional<double> at10s = until(10.0);
    const std::optional<double> at1min = until(60.0);
    const std::optional<double> at10min = longMode ? until(600.0) : std::nullopt;
    pressRunKey(session.mainWindow(), kResetKey);

    const auto mb = [](std::optional<double> value) { return value ? format("%.1f MB", *value) : std::string("–"); };
    table.push_back({"Resident memory (VmRSS) of vantrel, run at FPS Limit 5000, at 10 s / 1 min",
                     {"–", mb(at10s) + " / " + mb(at1min), "–"},
                     "",
                     ""});
    if (at10min && at1min) {
        const double growth = *at10min - *at1min;
        table.push_back({"Same, at 10 min (growth after the first minute)",
                         {"–", mb(at10min) + format(" (%+.1f MB)", growth), "–"},
                         "growth < 2 MB",
                         verdict(growth < 2.0)});
    } else {
        table.push_back({"Same, at 10 min", {"–", "not measured (--long)", "–"}, "growth < 2 MB", ""});
    }
}

// ---------------------------------------------------------------------------
// 5. Where a live view refresh goes: the program's window in this process,
// the game drawing a new picture 60 times a second, each step timed on this
// process's CPU clock (the median of 120 refreshes per step); then the steps
// of a run's frame with its displays off, paced the same way.

double processCpuMicros()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return 1e6 * static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e3;
}

// The CPU of the steps of a repeated piece of work, each step timed from the
// end of the one before, and their medians as rows of the table.
class StepTimes {
public:
    explicit StepTimes(std::vector<const char*> names) : names_(std::move(names)), micros_(names_.size()) {}
    void start() { last_ = processCpuMicros(); }
    void lap(std::size_t step)
    {
        const double now = processCpuMicros();
        micros_[step].push_back(now - last_);
        last_ = now;
    }
    void addRows(std::vector<Row>& table, const std::string& heading) const
    {
        for (std::size_t step = 0; step < names_.size(); ++step)
            table.push_back({heading + names_[step], {"–", format("%.1f µs", median(micros_[step])), "–"}, "", ""});
    }

private:
    std::vector<const char*> names_;
    std::vector<std::vector<double>> micros_;
    double last_ = 0;
};

void measureLiveView(std::vector<Row>& table)
{
    const Size size = kSizes[kMainSize];
    const std::string title = "Vantrel bench game (live view)";
    GameWindow game(title, 1300, 200, size.width, size.height);
    if (!game.isShown()) {
        table.push_back({"Live view: the game window did not show", {}, {}, {}});
        return;
    }
    const int pictures[2] = {game.addPicture(gamePicture(0, size.width, size.height)),
                             game.addPicture(gamePicture(5, size.width, size.height))};
    game.show(pictures[0]);

    // The window starts in a folder of its own, with a settings file that
    // names the game and its region.
    QTemporaryDir folder;
    e2e::RunSettings settings;
    settings.splitFolder = folder.path();
    settings.windowTitle = QString::fromStdString(title);
    settings.region = game.region();
    QFile file(folder.filePath(QStringLiteral("settings.pkl")));
    if (!file.open(QIODevice::WriteOnly) || file.write(e2e::settingsFile(settings)) < 0) {
        table.push_back({"Live view: no settings file", {}, {}, {}});
        return;
    }
    file.close();
    const QString previous = QDir::currentPath();
    QDir::setCurrent(folder.path());
    Vantrel window;
    QDir::setCurrent(previous);
    window.form().liveimageCheckBox->setChecked(false);
    window.liveViewTimer().stop();
    window.show();
    const auto start = Clock::now();
    while (!(window.windowHandle() && window.windowHandle()->isExposed()) && secondsSince(start) < 10)
        idle(0.05);
    const platform::WindowHandle hwnd = window.windowSystem() ? window.windowSystem()->findWindow(title) : 0;
    if (hwnd == 0 || !window.chooseWindow(hwnd)) {
        table.push_back({"Live view: the program's window did not find the game", {}, {}, {}});
        return;
    }
    const QRect r = game.region();
    window.form().xSpinBox->setValue(r.x());
    window.form().ySpinBox->setValue(r.y());
    window.form().widthSpinBox->setValue(size.width);
    window.form().heightSpinBox->setValue(size.height);
    window.liveViewTimer().stop();
    idle(0.5);

    StepTimes refresh({
        "capture (FramePipeline::capture of the picture just drawn)",
        "scaling to the display size (FramePipeline::displayForm)",
        "the same scaling as before (cv::resize, cv::bitwise_or)",
        "conversion (QImage over the display form, QPixmap::fromImage)",
        "Qt's painting and flushing (QLabel::setPixmap, repaint)",
        "a whole refresh as the window makes it (liveImageFunction, then painting)",
    });
    FramePipeline frames;
    QLabel& view = *window.form().liveImage;
    const platform::Rect rect = window.captureRect();
    const double period = 1.0 / 60;
    auto next = Clock::now();
    cv::Mat before;
    std::fprintf(stderr, "live view: the steps of a refresh\n");
    for (int i = 0; i < 2 * 120; ++i) {
        next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period));
        std::this_thread::sleep_until(next);
        game.show(pictures[i % 2]);
        QCoreApplication::processEvents();
        if (i % 2 == 1) {
            // The whole refresh, every other frame.
            refresh.start();
            window.liveImageFunction();
            view.repaint();
            refresh.lap(5);
            continue;
        }
        refresh.start();
        const cv::Mat& capture = frames.capture(window.windowSystem(), hwnd, rect);
        refresh.lap(0);
        // This program's scaling and the one before it on alternate frames,
        // each on a capture just read.
        const bool old = i % 4 == 2;
        const cv::Mat* shown = nullptr;
        if (old) {
            cv::resize(capture, before, cv::Size(DISPLAY_WIDTH, DISPLAY_HEIGHT));
            cv::bitwise_or(before, cv::Scalar(0, 0, 0, 255), before);
            shown = &before;
            refresh.lap(2);
        } else {
            shown = &frames.displayForm(capture);
            refresh.lap(1);
        }
        const QImage image(shown->data, shown->cols, shown->rows, static_cast<qsizetype>(shown->step),
                           QImage::Format_RGB32);
        const QPixmap pixmap = QPixmap::fromImage(image);
        refresh.lap(3);
        view.setPixmap(pixmap);
        view.repaint();
        refresh.lap(4);
    }
    refresh.addRows(table, "Step of a live view refresh, µs: ");

    // The frame of a run at FPS Limit 60 with its displays off, step by step
    // on the same grid: what it does beyond the capture that the bare loop
    // makes.
    StepTimes frame({
        "window test (windowTitle)",
        "capture (FramePipeline::capture)",
        "comparison form of the capture just read (scaling + conversion)",
        "similarity, L2 Norm (PreparedImage)",
        "event processing with nothing pending (as the run's, sendPostedEvents and processEvents)",
        "the sleep to the next frame (CPU only)",
    });
    PreparedImage split(e2e::gamePicture(1), cv::Mat());
    volatile double sink = 0.0;
    std::fprintf(stderr, "live view: the steps of a run's frame\n");
    for (int i = 0; i < 120; ++i) {
        game.show(pictures[i % 2]);
        frame.start();
        sink = sink + static_cast<double>(window.windowSystem()->windowTitle(hwnd).size());
        frame.lap(0);
        const cv::Mat& capture = frames.capture(window.windowSystem(), hwnd, rect);
        frame.lap(1);
        const cv::Mat& form = frames.comparisonForm(capture, false);
        frame.lap(2);
        sink = sink + split.similarity(L2_NORM, form);
        frame.lap(3);
        QCoreApplication::sendPostedEvents();
        QApplication::processEvents();
        frame.lap(4);
        next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period));
        std::this_thread::sleep_until(next);
        frame.lap(5);
    }
    frame.addRows(table, "Step of a run's frame at FPS Limit 60, displays off, µs: ");
}

// ---------------------------------------------------------------------------

void printTable(const std::vector<Row>& table, const std::string& heading)
{
    std::printf("%s\n\n", heading.c_str());
    std::printf("| Measure | 320x240 | 640x480 | 1920x1080 | Target | Met |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Row& row : table)
        std::printf("| %s | %s | %s | %s | %s | %s |\n", row.measure.c_str(), row.cells[0].c_str(),
                    row.cells[1].c_str(), row.cells[2].c_str(), row.target.c_str(), row.met.c_str());
    std::printf("\nRun frame path cells: frames per second (fraction of the MIT-SHM floor measured beside it;\n"
                "multiple of the straightforward pipeline, each taken as its fraction of the floor), measured\n"
                "in this process with the program's own classes. The 640x480 cells of the targets are the\n"
                "median of five rounds, with the lowest and highest fraction of the floor in brackets.\n"
                "CPU, latency and memory: the built vantrel, region 640x480.\n");
}

std::string machine()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    std::string model;
    while (std::getline(cpuinfo, line))
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    std::ifstream loadavg("/proc/loadavg");
    std::string load;
    loadavg >> load;
    const char* screen = std::getenv("VANTREL_TEST_SCREEN");
    return std::to_string(std::thread::hardware_concurrency()) + " cores (" + model + "), Xvfb " +
           (screen ? screen : "1280x800x24") + " + openbox, load average " + load + " at the start";
}

}  // namespace

int main(int argc, char** argv)
{
    // The bare capture loop of the CPU part, in a process of its own.
    if (argc == 9 && std::string(argv[1]) == "--capture-loop") {
        const int x = std::atoi(argv[3]);
        const int y = std::atoi(argv[4]);
        return captureLoop(argv[2], platform::Rect{x, y, x + std::atoi(argv[5]), y + std::atoi(argv[6])},
                           std::atof(argv[7]), std::string(argv[8]) == "read");
    }
    // Before Qt or X starts anything in this process: the listener is a fork.
    bench::KeyListener listener;
    QApplication app(argc, argv);

    bool longMode = false;
    std::string only = "fps,cpu,latency,memory,live";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--long")
            longMode = true;
        else if (arg.rfind("--only=", 0) == 0)
            only = arg.substr(7);
        else {
            std::fprintf(stderr, "usage: %s [--long] [--only=fps,cpu,latency,memory,live]\n", argv[0]);
            return 2;
        }
    }
    const auto wanted = [&](const char* part) { return only.find(part) != std::string::npos; };
    x11test::DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) {
        std::fprintf(stderr, "no X display: run through scripts/bench.sh\n");
        return 1;
    }

    const std::string heading = "Vantrel performance, " +
                                QDateTime::currentDateTime().toString(Qt::ISODate).toStdString() + ", " + machine() +
                                (longMode ? ", long mode" : "");
    std::vector<Row> table;
    if (wanted("fps"))
        measureFrameRates(table);
    if (wanted("cpu"))
        measureCpu(table, 5, 6.0);
    if (wanted("latency")) {
        for (const double fps : {60.0, 1000.0}) {
            measureLatency(table, listener, fps, 100, SplitPath::Key);
            measureLatency(table, listener, fps, 100, SplitPath::Link);
        }
    }
    if (wanted("memory"))
        measureMemory(table, longMode);
    if (wanted("live"))
        measureLiveView(table);

    printTable(table, heading);
    return 0;
}
