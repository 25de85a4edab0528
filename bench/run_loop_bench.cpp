// The run loop's cost: one frame's body (capture from the fake window system,
// scale, convert, compare, labels) per capture size, comparison method and
// masking, and the CPU time a whole run uses per wall-clock second at FPS
// Limit 60 with a picture that never matches (the loop must sleep, not spin),
// and during a pause countdown.
#include <QApplication>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <sys/resource.h>

#include "Vantrel.h"
#include "frame_pipeline.h"
#include "similarity_text.h"
#include "window_fixture.h"

namespace {

// A window on the fake backends showing a noisy picture of the given size.
struct BenchWindow : WindowOnFakes {
    BenchWindow(int width, int height)
    {
        game = windows->addWindow("Game", {0, 0, width, height}, {0, 0}, {width, height});
        cv::Mat picture(height, width, CV_8UC3);
        cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(255));
        windows->setPicture(game, picture);
        startWindow();
        window->chooseWindow(game);
        setRegion(*window, platform::Rect{0, 0, width, height});
    }

    platform::WindowHandle game = 0;
};

void BM_FrameBody(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = width * 3 / 4;
    const int method = static_cast<int>(state.range(1));
    const bool masked = state.range(2) != 0;
    BenchWindow bench(width, height);
    Vantrel& w = *bench.window;
    cv::Mat image(240, 320, CV_8UC3);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::Mat mask;
    if (masked) {
        mask = cv::Mat(240, 320, CV_8UC1, cv::Scalar(255));
        mask(cv::Rect(0, 0, 160, 120)).setTo(0);
    }
    // What a frame of a run does: the window test, the capture in comparison
    // form, the comparison and the two similarity labels.
    FramePipeline frames;
    double highest = 0.001;
    for (auto _ : state) {
        benchmark::DoNotOptimize(w.windowSystem()->windowTitle(w.chosenWindow()));
        const cv::Mat& capture = frames.captureForComparison(w.windowSystem(), w.chosenWindow(), w.captureRect(), masked);
        const double similarity = FramePipeline::compare(method, image, mask, capture);
        w.form().livesimilarityLabel->setText(similarity_label_text(similarity));
        highest = std::max(highest, similarity);
        w.form().highestsimilarityLabel->setText(similarity_label_text(highest));
        benchmark::DoNotOptimize(similarity);
    }
    state.SetLabel(std::string(method == 0 ? "L2 Norm" : method == 1 ? "Histograms" : "pHash")
                   + (masked ? ", masked" : ""));
}

BENCHMARK(BM_FrameBody)
    ->ArgNames({"width", "method", "masked"})
    ->ArgsProduct({{320, 640}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A whole run of two seconds at the given FPS Limit that never matches.
void BM_RunCpuPerWallSecond(benchmark::State& state)
{
    const double fps = static_cast<double>(state.range(0));
    BenchWindow bench(640, 480);
    Vantrel& w = *bench.window;
    QTemporaryDir folder;
    cv::imwrite((folder.path() + "/split.png").toStdString(), cv::Mat(48, 64, CV_8UC3, cv::Scalar(10, 200, 30)));
    w.form().splitimagefolderLineEdit->setText(folder.path() + "/");
    w.form().splitLineEdit->setText("f1");
    w.form().fpslimitSpinBox->setValue(fps);
    w.form().similaritythresholdDoubleSpinBox->setValue(0.99);

    for (auto _ : state) {
        QTimer stop;
        stop.setSingleShot(true);
        QObject::connect(&stop, &QTimer::timeout, [&w] { w.form().resetButton->click(); });
        const int capturesBefore = bench.windows->captureCount();
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = cpuSeconds();
        stop.start(2000);
        w.runSplitter();
        const double cpu = cpuSeconds() - cpuStart;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        state.counters["cpu_s_per_wall_s"] = cpu / wall;
        state.counters["frames_per_s"] = (bench.windows->captureCount() - capturesBefore) / wall;
    }
}

BENCHMARK(BM_RunCpuPerWallSecond)->ArgName("fps")->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond);

// Two seconds of a pause countdown (1-millisecond waits with event
// processing), without a reset image.
void BM_PauseCountdownCpuPerWallSecond(benchmark::State& state)
{
    BenchWindow bench(640, 480);
    Vantrel& w = *bench.window;
    QTemporaryDir folder;
    const cv::Mat shown(480, 640, CV_8UC3, cv::Scalar(10, 200, 30));
    bench.windows->setPicture(bench.game, shown);
    cv::imwrite((folder.path() + "/1.png").toStdString(), shown);
    cv::imwrite((folder.path() + "/2.png").toStdString(), shown);
    w.form().splitimagefolderLineEdit->setText(folder.path() + "/");
    w.form().splitLineEdit->setText("f1");
    w.form().pauseDoubleSpinBox->setValue(60);

    for (auto _ : state) {
        QTimer stop;
        stop.setSingleShot(true);
        QObject::connect(&stop, &QTimer::timeout, [&w] { w.form().resetButton->click(); });
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = cpuSeconds();
        stop.start(2000);
        w.runSplitter();
        const double cpu = cpuSeconds() - cpuStart;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        state.counters["cpu_s_per_wall_s"] = cpu / wall;
    }
}

BENCHMARK(BM_PauseCountdownCpuPerWallSecond)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
