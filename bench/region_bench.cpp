// Speed of the region tools: one live view refresh (it runs every 16 ms on
// the GUI thread), Max FPS's ten captures and comparisons, and the 56-scale
// search of Align Region. The capture comes from the fake window system, so
// the figures are the program's own work without the X server's.
#include <QApplication>
#include <QLabel>
#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include "Vantrel.h"
#include "app/screen_region_test_support.h"
#include "region_alignment.h"
#include "window_fixture.h"

namespace {

cv::Mat noise(cv::Size size, std::uint64_t seed)
{
    cv::Mat picture(size, CV_8UC3);
    cv::RNG(seed).fill(picture, cv::RNG::UNIFORM, 0, 256);
    return picture;
}

struct WindowWithGame : WindowOnFakes {
    WindowWithGame()
    {
        const auto game = windows->addWindow("Game", platform::Rect{0, 0, 800, 600}, platform::Point{1, 20},
                                             platform::Size{798, 575});
        windows->setPicture(game, noise(cv::Size(800, 600), 1));
        startWindow();
        window->form().liveimageCheckBox->setChecked(false);
        window->chooseWindow(game);
        window->form().xSpinBox->setValue(1);
        window->form().ySpinBox->setValue(20);
        window->form().widthSpinBox->setValue(640);
        window->form().heightSpinBox->setValue(480);
    }
};

void BM_LiveViewRefresh640x480(benchmark::State& state)
{
    WindowWithGame setup;
    for (auto _ : state)
        setup.window->liveImageFunction();
}
BENCHMARK(BM_LiveViewRefresh640x480)->Unit(benchmark::kMicrosecond);

// Argument: the comparison method's index.
void BM_MaxFps(benchmark::State& state)
{
    WindowWithGame setup;
    const QString folder = setup.work_dir.path() + QStringLiteral("/splits/");
    QDir().mkpath(folder);
    cv::imwrite((folder + QStringLiteral("001_a.png")).toStdString(), noise(cv::Size(320, 240), 2));
    setup.window->form().splitimagefolderLineEdit->setText(folder);
    setup.window->form().splitimagefolderLineEdit->setText(folder);
    setup.window->form().comparisonmethodComboBox->setCurrentIndex(static_cast<int>(state.range(0)));
    for (auto _ : state)
        setup.window->checkFPS();
    state.counters["shown_rate"] = setup.window->form().fpsvalueLabel->text().toDouble();
}
BENCHMARK(BM_MaxFps)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Argument: the reference's width (its height is half of it).
void BM_AlignmentSearch640x480(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const cv::Mat capture = noise(cv::Size(640, 480), 3);
    const cv::Mat reference = noise(cv::Size(width, width / 2), 4);
    for (auto _ : state)
        benchmark::DoNotOptimize(best_alignment(capture, reference));
}
BENCHMARK(BM_AlignmentSearch640x480)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
