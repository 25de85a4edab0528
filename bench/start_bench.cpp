// A run's start with large split images: how long the window goes without
// processing events (the longest gap between two passes of its event loop)
// from the start request until the first frame has been compared, and how
// long the start takes. The first frame itself ends with the run's sleep to
// its frame grid (a frame period, without events, as every frame that does
// not match), so the longest gap up to it is given on its own. Six 6000x4000 photos-sized PNGs, as a runner's
// screenshots of a 4K game scaled up would be; the start checks decode every
// one of them.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Vantrel.h"
#include "window_fixture.h"

namespace {

constexpr int IMAGE_WIDTH = 6000;
constexpr int IMAGE_HEIGHT = 4000;
constexpr int IMAGE_COUNT = 6;

// A picture with gradients, shapes and some noise: what a PNG encoder meets in
// a screenshot, neither a solid colour (which decodes at once) nor pure noise.
cv::Mat screenshotLike(int seed)
{
    cv::Mat picture(IMAGE_HEIGHT, IMAGE_WIDTH, CV_8UC3);
    for (int y = 0; y < picture.rows; ++y) {
        auto* row = picture.ptr<cv::Vec3b>(y);
        for (int x = 0; x < picture.cols; ++x)
            row[x] = cv::Vec3b(static_cast<uchar>(x / 24 + seed * 40), static_cast<uchar>(y / 16),
                               static_cast<uchar>((x + y) / 40));
    }
    cv::RNG rng(static_cast<uint64_t>(seed) + 1);
    for (int i = 0; i < 400; ++i) {
        const cv::Point centre(rng.uniform(0, IMAGE_WIDTH), rng.uniform(0, IMAGE_HEIGHT));
        cv::circle(picture, centre, rng.uniform(20, 400), cv::Scalar(rng.uniform(0, 255), rng.uniform(0, 255), 0), -1);
    }
    cv::Mat noise(picture.size(), CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(8));
    picture += noise;
    return picture;
}

void BM_StartWithLargeImages(benchmark::State& state)
{
    QTemporaryDir folder;
    for (int i = 0; i < IMAGE_COUNT; ++i) {
        const QString path = folder.filePath(QStringLiteral("%1_split.png").arg(i + 1));
        cv::imwrite(path.toStdString(), screenshotLike(i));
    }

    WindowOnFakes bench;
    bench.startWindow();
    const platform::WindowHandle game = bench.windows->addWindow("Game", {0, 0, 640, 480}, {0, 0}, {640, 480});
    bench.windows->setPicture(game, cv::Mat(480, 640, CV_8UC3, cv::Scalar(1, 2, 3)));
    Vantrel& w = *bench.window;
    w.chooseWindow(game);
    setRegion(w, platform::Rect{0, 0, 640, 480});
    w.form().splitimagefolderLineEdit->setText(folder.path() + "/");
    w.form().splitLineEdit->setText("f1");

    for (auto _ : state) {
        QElapsedTimer clock;
        qint64 lastPass = 0;
        qint64 longestGap = 0;
        qint64 firstFrame = -1;
        qint64 gapEnd = 0;
        qint64 longestBeforeFirstFrame = 0;
        int gapState = 0;
        // A zero-interval timer fires at every pass of the event loop,
        // nested ones (the run's own event processing) included.
        QTimer passes;
        QObject::connect(&passes, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            if (now - lastPass > longestGap) {
                longestGap = now - lastPass;
                gapEnd = now;
                gapState = static_cast<int>(w.runEngine().state());
            }
            // Up to the first frame: the checks, the start and the first
            // image's load, without the first frame's sleep to the frame grid.
            if (bench.windows->captureCount() == 0)
                longestBeforeFirstFrame = std::max(longestBeforeFirstFrame, now - lastPass);
            lastPass = now;
            if (firstFrame < 0 && bench.windows->captureCount() > 0) {
                firstFrame = now;
                w.form().resetButton->click();
            }
        });
        clock.start();
        passes.start(0);
        w.runSplitter();
        passes.stop();
        state.counters["longest_gap_ms"] = static_cast<double>(longestGap) / 1e6;
        state.counters["longest_gap_before_first_frame_ms"] = static_cast<double>(longestBeforeFirstFrame) / 1e6;
        state.counters["to_first_frame_s"] = static_cast<double>(firstFrame) / 1e9;
        // When the longest gap ended, and the run's state then (RunState).
        state.counters["longest_gap_end_s"] = static_cast<double>(gapEnd) / 1e9;
        state.counters["longest_gap_state"] = gapState;
    }
}

BENCHMARK(BM_StartWithLargeImages)->Iterations(1)->Unit(benchmark::kMillisecond);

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
