// Speed of the per-frame comparison at the comparison size, and of loading a
// split image into comparison form and into both of its forms.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QTemporaryDir>

#include <map>
#include <utility>

#include "compare.h"
#include "frame_pipeline.h"
#include "image_forms.h"

namespace {

struct Images {
    Images()
    {
        cv::RNG rng(1);
        source.create(RESIZE_HEIGHT, RESIZE_WIDTH, CV_8UC3);
        capture.create(RESIZE_HEIGHT, RESIZE_WIDTH, CV_8UC3);
        rng.fill(source, cv::RNG::UNIFORM, 0, 256);
        rng.fill(capture, cv::RNG::UNIFORM, 0, 256);
        mask = cv::Mat::zeros(RESIZE_HEIGHT, RESIZE_WIDTH, CV_8UC1);
        mask(cv::Rect(0, 0, RESIZE_WIDTH * 3 / 4, RESIZE_HEIGHT)).setTo(255);
    }
    cv::Mat source;
    cv::Mat capture;
    cv::Mat mask;
};

const Images& images()
{
    static const Images shared;
    return shared;
}

template <double (*compare)(const cv::Mat&, const cv::Mat&)>
void unmasked(benchmark::State& state)
{
    const Images& im = images();
    for (auto _ : state) {
        benchmark::DoNotOptimize(compare(im.source, im.capture));
    }
}

template <double (*compare)(const cv::Mat&, const cv::Mat&, const cv::Mat&)>
void masked(benchmark::State& state)
{
    const Images& im = images();
    for (auto _ : state) {
        benchmark::DoNotOptimize(compare(im.source, im.capture, im.mask));
    }
}

BENCHMARK(unmasked<compare_l2_norm>)->Name("compare_l2_norm");
BENCHMARK(masked<compare_l2_norm_masked>)->Name("compare_l2_norm_masked");
BENCHMARK(unmasked<compare_histograms>)->Name("compare_histograms");
BENCHMARK(masked<compare_histograms_masked>)->Name("compare_histograms_masked");
BENCHMARK(unmasked<compare_phash>)->Name("compare_phash");
BENCHMARK(masked<compare_phash_masked>)->Name("compare_phash_masked");

// A 640x480 capture into comparison form, as every frame does.
void captureToComparisonForm(benchmark::State& state)
{
    cv::Mat capture(480, 640, CV_8UC4);
    cv::RNG(2).fill(capture, cv::RNG::UNIFORM, 0, 256);
    FramePipeline frames;
    for (auto _ : state)
        benchmark::DoNotOptimize(frames.comparisonForm(capture, state.range(0) != 0).data);
}
BENCHMARK(captureToComparisonForm)->Name("FramePipeline::comparisonForm")->ArgName("masked")->Arg(0)->Arg(1);

// A 640x480 split image PNG with an alpha channel.
void loadComparisonForm(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("split {m}.png"));
    cv::Mat image(480, 640, CV_8UC4);
    cv::RNG(3).fill(image, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(image, image, cv::Size(9, 9), 0);  // compresses like a real picture
    if (!write_png_file(path, image)) {
        state.SkipWithError("cannot write the PNG file");
        return;
    }
    for (auto _ : state) {
        const ComparisonForm form = load_comparison_form(path, state.range(0) != 0);
        benchmark::DoNotOptimize(form.image.data);
    }
}
BENCHMARK(loadComparisonForm)->Name("load_comparison_form")->ArgName("masked")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A split image of the given size, written once: a smooth picture that
// compresses like a capture of a game.
QString splitImageFile(int width, int height)
{
    static QTemporaryDir dir;
    static std::map<std::pair<int, int>, QString> written;
    auto found = written.find({width, height});
    if (found != written.end())
        return found->second;
    cv::Mat small(std::max(height / 16, 1), std::max(width / 16, 1), CV_8UC3);
    cv::RNG(4).fill(small, cv::RNG::UNIFORM, 0, 256);
    cv::Mat image;
    cv::resize(small, image, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    const QString path = dir.filePath(QStringLiteral("split %1x%2.png").arg(width).arg(height));
    if (!write_png_file(path, image))
        return {};
    return written.emplace(std::make_pair(width, height), path).first->second;
}

// Making a split image current as the run did before: the display form and
// the comparison form each decoded the file, and the display form converted
// the whole picture before scaling it.
void splitImageTwoDecodes(benchmark::State& state)
{
    const QString path = splitImageFile(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (path.isEmpty()) {
        state.SkipWithError("cannot write the PNG file");
        return;
    }
    for (auto _ : state) {
        const cv::Mat decoded = read_image_file(path, cv::IMREAD_COLOR);
        cv::Mat rgb;
        cv::cvtColor(decoded, rgb, cv::COLOR_BGR2RGB);
        cv::Mat display;
        cv::resize(rgb, display, cv::Size(DISPLAY_WIDTH, DISPLAY_HEIGHT));
        const ComparisonForm form = load_comparison_form(path, false);
        benchmark::DoNotOptimize(display.data);
        benchmark::DoNotOptimize(form.image.data);
    }
}
BENCHMARK(splitImageTwoDecodes)
    ->Name("split_image_forms/two_decodes")
    ->ArgNames({"width", "height"})
    ->Args({640, 480})
    ->Args({1920, 1080})
    ->Args({8000, 8000})
    ->Unit(benchmark::kMillisecond);

// And as it does now: both forms from one decode.
void splitImageOneDecode(benchmark::State& state)
{
    const QString path = splitImageFile(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (path.isEmpty()) {
        state.SkipWithError("cannot write the PNG file");
        return;
    }
    for (auto _ : state) {
        const SplitImageForms forms = load_split_image_forms(path, false);
        benchmark::DoNotOptimize(forms.display.data);
        benchmark::DoNotOptimize(forms.comparison.image.data);
    }
}
BENCHMARK(splitImageOneDecode)
    ->Name("split_image_forms/one_decode")
    ->ArgNames({"width", "height"})
    ->Args({640, 480})
    ->Args({1920, 1080})
    ->Args({8000, 8000})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
