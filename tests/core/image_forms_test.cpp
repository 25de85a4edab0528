// Reading split image files into comparison and display forms, with real
// PNG and JPEG files written by OpenCV into a temporary folder.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "image_forms.h"

namespace {

// Each test gets its own fixture object and so its own temporary folder, which QTemporaryDir
// deletes with its contents when the test ends. File names can therefore repeat between tests. The
// helpers make pictures with known pixels, store them in that folder and hand back the path that
// the loaders under test are given.
class ImageFormsTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to write
    // files without a valid folder.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path(const QString& name) const { return dir.filePath(name); }

    // The extension in the name selects OpenCV's encoder: .png keeps the pixels exactly, .jpg does
    // not. The check is EXPECT because GoogleTest's ASSERT macros only compile in functions
    // returning void, so a failed write is reported and the test carries on.
    QString write(const QString& name, const cv::Mat& image) const
    {
        const QString file = path(name);
        EXPECT_TRUE(cv::imwrite(file.toStdString(), image)) << file.toStdString();
        return file;
    }

    QString writeBytes(const QString& name, const QByteArray& bytes) const
    {
        // The QFile is local, so its destructor flushes and closes it on return, and the bytes are
        // on disk before the caller opens the path.
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    // The fixed seed gives the same pixels on every run. The upper bound of 256 is exclusive, so
    // 8-bit channels cover 0 to 255, and in a four-channel picture the alpha is random too.
    static cv::Mat randomImage(int width, int height, int type, int seed)
    {
        cv::Mat image(height, width, type);
        cv::RNG rng(seed);
        rng.fill(image, cv::RNG::UNIFORM, 0, 256);
        return image;
    }

    // 160x120 BGRA with random colours, opaque except: a transparent top-left
    // block, one transparent and one barely visible (alpha 1) pixel.
    static cv::Mat maskedSplitImage()
    {
        cv::Mat image = randomImage(160, 120, CV_8UC4, 7);
        std::vector<cv::Mat> channels;
        cv::split(image, channels);
        // Replaces the random alpha with full opacity first, so that the pixels set to 0 below are
        // the only transparent ones and the mask can be counted exactly.
        channels[3].setTo(255);
        channels[3](cv::Rect(0, 0, 80, 60)).setTo(0);
        channels[3].at<uchar>(100, 100) = 1;
        channels[3].at<uchar>(100, 101) = 0;
        cv::merge(channels, image);
        return image;
    }

    // Size and type are compared first because cv::norm needs matching matrices. NORM_INF is the
    // largest absolute difference, so 0 means that every channel of every pixel is identical. That
    // suits PNG; a JPEG would not come back equal to its source.
    static bool equal(const cv::Mat& a, const cv::Mat& b)
    {
        return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
    }

    QTemporaryDir dir;
};

TEST_F(ImageFormsTest, ReadImageFileOpensImagesAndRefusesEverythingElse)
{
    const cv::Mat bgra = randomImage(64, 48, CV_8UC4, 1);
    const QString png = write(QStringLiteral("alpha.png"), bgra);
    const QString jpeg = write(QStringLiteral("photo.jpg"), randomImage(64, 48, CV_8UC3, 2));
    // The same pixels under a name with non-ASCII letters, spaces and braces: a path damaged on
    // its way to the file system would show up as an empty image.
    const QString unicode = write(QStringLiteral("スプリット (0.9) é {m}.png"), bgra);
    const QString text = writeBytes(QStringLiteral("notes.png"), "not an image\n");
    const QString empty = writeBytes(QStringLiteral("empty.png"), QByteArray());
    QFile pngFile(png);
    ASSERT_TRUE(pngFile.open(QIODevice::ReadOnly));
    // The first 60 bytes hold the 8-byte PNG signature and the whole 25-byte IHDR chunk, so this
    // file declares a valid size but lacks its complete pixel data. Refusing it takes more than a
    // look at the header.
    const QString truncated = writeBytes(QStringLiteral("truncated.png"), pngFile.read(60));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.png")));

    EXPECT_TRUE(equal(read_image_file(png, cv::IMREAD_UNCHANGED), bgra));
    EXPECT_TRUE(equal(read_image_file(unicode, cv::IMREAD_UNCHANGED), bgra));
    EXPECT_EQ(read_image_file(png, cv::IMREAD_COLOR).type(), CV_8UC3);
    // Only the size is checked here, since JPEG compression changes pixel values.
    EXPECT_EQ(read_image_file(jpeg, cv::IMREAD_COLOR).size(), cv::Size(64, 48));

    // Covers wrong content, no content, cut content, a folder with an image name, a missing file
    // and a null path. Each has to give an empty Mat in both read modes.
    for (const QString& bad : {text, empty, truncated, path(QStringLiteral("folder.png")),
                               path(QStringLiteral("missing.png")), QString()}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_TRUE(read_image_file(bad, cv::IMREAD_UNCHANGED).empty());
        EXPECT_TRUE(read_image_file(bad, cv::IMREAD_COLOR).empty());
    }
}

TEST_F(ImageFormsTest, WritePngFileRoundTrips)
{
    const cv::Mat bgra = randomImage(50, 30, CV_8UC4, 3);
    const QString file = path(QStringLiteral("001_SplitImage ünïcödé.png"));
    ASSERT_TRUE(write_png_file(file, bgra));
    // Reads back with cv::imread rather than read_image_file, so the writer is checked without
    // relying on the project's own reader.
    EXPECT_TRUE(equal(cv::imread(file.toStdString(), cv::IMREAD_UNCHANGED), bgra));

    // Overwrites an existing file.
    const cv::Mat bgr = randomImage(20, 10, CV_8UC3, 4);
    // The second picture differs in size and channel count, so equal() would fail if anything of
    // the first were still read.
    ASSERT_TRUE(write_png_file(file, bgr));
    EXPECT_TRUE(equal(read_image_file(file, cv::IMREAD_UNCHANGED), bgr));

    EXPECT_FALSE(write_png_file(path(QStringLiteral("no/such/folder/x.png")), bgr));
    EXPECT_FALSE(write_png_file(path(QStringLiteral("empty.png")), cv::Mat()));
    // A refused empty image must not leave a file behind, so success cannot be judged by the path
    // existing after a failed write.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("empty.png"))));
}

TEST_F(ImageFormsTest, MaskedComparisonFormScalesByNearestNeighbourAndMasksTransparency)
{
    const cv::Mat source = maskedSplitImage();
    const ComparisonForm form = load_comparison_form(write(QStringLiteral("split {m}.png"), source), true);
    ASSERT_EQ(form.image.size(), cv::Size(RESIZE_WIDTH, RESIZE_HEIGHT));
    ASSERT_EQ(form.image.type(), CV_8UC3);
    ASSERT_EQ(form.mask.size(), cv::Size(RESIZE_WIDTH, RESIZE_HEIGHT));
    ASSERT_EQ(form.mask.type(), CV_8UC1);

    // Every source pixel becomes a 2x2 block of exactly its colour (no
    // blending), transparent pixels included; the mask is 0 exactly where
    // alpha is 0.
    int mismatches = 0;
    // Mismatches are counted and checked once, so a broken scaler gives one failure instead of one
    // for every pixel. Halving with integer division finds the source pixel: x = 200 and x = 201
    // both map to column 100.
    for (int y = 0; y < RESIZE_HEIGHT; ++y) {
        for (int x = 0; x < RESIZE_WIDTH; ++x) {
            const cv::Vec4b s = source.at<cv::Vec4b>(y / 2, x / 2);
            const cv::Vec3b c = form.image.at<cv::Vec3b>(y, x);
            const uchar expectedMask = s[3] > 0 ? 255 : 0;
            if (c != cv::Vec3b(s[0], s[1], s[2]) || form.mask.at<uchar>(y, x) != expectedMask) {
                ++mismatches;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(form.mask.at<uchar>(200, 200), 255);  // alpha 1 counts
    EXPECT_EQ(form.mask.at<uchar>(200, 202), 0);
    // The 80x60 transparent block doubles to 160x120 and the single transparent pixel becomes a
    // 2x2 block, which is the 4. The pixel with alpha 1 is not subtracted, because it stays inside
    // the mask.
    EXPECT_EQ(cv::countNonZero(form.mask), RESIZE_WIDTH * RESIZE_HEIGHT - 160 * 120 - 4);
}

TEST_F(ImageFormsTest, OpaqueMaskedImageIsComparedEverywhere)
{
    cv::Mat opaque = randomImage(640, 480, CV_8UC4, 5);
    // Random alpha would hold some zeros, and those would make holes in the mask. Forcing 255
    // leaves no reason for a masked-out pixel, also when a picture of another size is scaled.
    opaque.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 255; });
    const ComparisonForm form = load_comparison_form(write(QStringLiteral("opaque.png"), opaque), true);
    EXPECT_EQ(cv::countNonZero(form.mask), RESIZE_WIDTH * RESIZE_HEIGHT);
}

TEST_F(ImageFormsTest, MaskedFormNeedsFourChannels)
{
    const QString jpeg = write(QStringLiteral("photo {m}.jpg"), randomImage(64, 48, CV_8UC3, 6));
    const QString bgrPng = write(QStringLiteral("bgr {m}.png"), randomImage(64, 48, CV_8UC3, 6));
    const QString grayPng = write(QStringLiteral("gray {m}.png"), randomImage(64, 48, CV_8UC1, 6));
    // An unchanged read of these files gives three channels or one, so there is no alpha to build
    // a mask from. The masked loaders then return empty results instead of treating the picture as
    // opaque.
    for (const QString& file : {jpeg, bgrPng, grayPng}) {
        SCOPED_TRACE(file.toStdString());
        const ComparisonForm form = load_comparison_form(file, true);
        EXPECT_TRUE(form.image.empty());
        EXPECT_TRUE(form.mask.empty());
        EXPECT_TRUE(load_display_form(file, true).empty());
        // Unmasked, the same files are fine.
        EXPECT_EQ(load_comparison_form(file, false).image.size(), cv::Size(RESIZE_WIDTH, RESIZE_HEIGHT));
    }
}

TEST_F(ImageFormsTest, SixteenBitMaskedImageIsScaledToEightBits)
{
    // Going from 16 to 8 bits divides by 257: 65535 becomes 255 and 32896 becomes 128. The
    // expected BGR colour is therefore exactly (255, 128, 0), with no rounding.
    cv::Mat deep(120, 160, CV_16UC4, cv::Scalar(65535, 32896, 0, 65535));
    deep(cv::Rect(0, 0, 80, 120)).setTo(cv::Scalar(0, 0, 0, 0));
    // Alpha 1 divided by 257 rounds to 0, so a mask taken after the reduction to eight bits would
    // lose this pixel. Row 60, column 100 lands at row 120, column 200 of the comparison form,
    // where the mask is checked.
    deep.at<cv::Vec<ushort, 4>>(60, 100)[3] = 1;  // barely visible
    const QString file = write(QStringLiteral("deep {m}.png"), deep);
    // Makes sure the file really kept 16 bits; otherwise the checks below would only exercise the
    // 8-bit path.
    ASSERT_EQ(read_image_file(file, cv::IMREAD_UNCHANGED).depth(), CV_16U);

    const ComparisonForm form = load_comparison_form(file, true);
    ASSERT_EQ(form.image.type(), CV_8UC3);
    EXPECT_EQ(form.image.at<cv::Vec3b>(10, 300), cv::Vec3b(255, 128, 0));
    EXPECT_EQ(form.mask.at<uchar>(10, 300), 255);
    EXPECT_EQ(form.mask.at<uchar>(10, 10), 0);
    EXPECT_EQ(form.mask.at<uchar>(120, 200), 255);  // alpha 1 of 65535 still counts

    const cv::Mat display = load_display_form(file, true);
    ASSERT_EQ(display.type(), CV_8UC3);
    EXPECT_EQ(display.at<cv::Vec3b>(90, 20), cv::Vec3b(240, 240, 240));
    // The display form is RGB, so the stored BGR colour (255, 128, 0) appears here in reverse
    // order.
    EXPECT_EQ(display.at<cv::Vec3b>(20, 220), cv::Vec3b(0, 128, 255));
}

TEST_F(ImageFormsTest, UnmaskedComparisonFormDropsAlphaAndScalesBilinearly)
{
    // A transparent picture keeps its stored colour: alpha is dropped, not blended.
    const QString clear = write(QStringLiteral("clear.png"), cv::Mat(48, 64, CV_8UC4, cv::Scalar(10, 20, 30, 0)));
    const ComparisonForm clearForm = load_comparison_form(clear, false);
    ASSERT_EQ(clearForm.image.type(), CV_8UC3);
    EXPECT_EQ(clearForm.image.at<cv::Vec3b>(100, 100), cv::Vec3b(10, 20, 30));
    EXPECT_TRUE(clearForm.mask.empty());

    // Bilinear scaling of a black and white checkerboard makes greys.
    cv::Mat checker(4, 4, CV_8UC3, cv::Scalar::all(0));
    for (int y = 0; y < 4; ++y) {
        // Starting at y % 2 shifts every second row by one pixel: row 0 is white at columns 0 and
        // 2, row 1 at columns 1 and 3.
        for (int x = (y % 2); x < 4; x += 2) {
            checker.at<cv::Vec3b>(y, x) = cv::Vec3b(255, 255, 255);
        }
    }
    const ComparisonForm form = load_comparison_form(write(QStringLiteral("checker.png"), checker), false);
    ASSERT_EQ(form.image.size(), cv::Size(RESIZE_WIDTH, RESIZE_HEIGHT));
    cv::Mat grey;
    // The source holds only 0 and 255, and nearest-neighbour scaling would keep it so. Values from
    // 1 to 254 can only come from interpolation.
    cv::inRange(form.image, cv::Scalar::all(1), cv::Scalar::all(254), grey);
    EXPECT_GT(cv::countNonZero(grey), 0);

    EXPECT_TRUE(load_comparison_form(path(QStringLiteral("missing.png")), false).image.empty());
    EXPECT_TRUE(load_comparison_form(path(QStringLiteral("missing.png")), true).image.empty());
}

TEST_F(ImageFormsTest, DisplayForm)
{
    // Left half fully transparent, right half half-transparent.
    cv::Mat image(120, 160, CV_8UC4, cv::Scalar(200, 100, 50, 128));
    image(cv::Rect(0, 0, 80, 120)).setTo(cv::Scalar(10, 20, 30, 0));
    const QString file = write(QStringLiteral("display {m}.png"), image);

    const cv::Mat masked = load_display_form(file, true);
    ASSERT_EQ(masked.size(), cv::Size(DISPLAY_WIDTH, DISPLAY_HEIGHT));
    ASSERT_EQ(masked.type(), CV_8UC3);
    // The sampled points lie well away from the border between the halves, where scaling mixes the
    // two colours.
    EXPECT_EQ(masked.at<cv::Vec3b>(90, 30), cv::Vec3b(240, 240, 240));  // light grey
    // Alpha 128 is neither blended with the grey nor used to darken the colour: in masked mode
    // only alpha 0 is painted over.
    EXPECT_EQ(masked.at<cv::Vec3b>(90, 200), cv::Vec3b(50, 100, 200));  // own colour, RGB

    const cv::Mat unmasked = load_display_form(file, false);
    ASSERT_EQ(unmasked.size(), cv::Size(DISPLAY_WIDTH, DISPLAY_HEIGHT));
    EXPECT_EQ(unmasked.at<cv::Vec3b>(90, 30), cv::Vec3b(30, 20, 10));  // stored colour, RGB
    EXPECT_EQ(unmasked.at<cv::Vec3b>(90, 200), cv::Vec3b(50, 100, 200));

    EXPECT_TRUE(load_display_form(path(QStringLiteral("missing.png")), false).empty());
}

TEST_F(ImageFormsTest, SplitImageFormsFromOneDecodeEqualTheFormsReadAlone)
{
    // The odd size gives no whole-number scale factors, so both forms depend on the exact sampling
    // and a small difference between the two load paths would show.
    cv::Mat bgra = randomImage(203, 157, CV_8UC4, 10);
    bgra(cv::Rect(20, 10, 60, 40)).forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 0; });
    const QString file = write(QStringLiteral("split.png"), bgra);

    for (const bool masked : {false, true}) {
        SCOPED_TRACE(masked ? "masked" : "unmasked");
        const SplitImageForms forms = load_split_image_forms(file, masked);
        ASSERT_EQ(forms.failure, ImageLoadFailure::None);
        const ComparisonForm alone = load_comparison_form(file, masked);
        EXPECT_TRUE(equal(forms.comparison.image, alone.image));
        EXPECT_EQ(forms.comparison.mask.empty(), !masked);
        if (masked) {
            EXPECT_TRUE(equal(forms.comparison.mask, alone.mask));
        }
        EXPECT_TRUE(equal(forms.display, load_display_form(file, masked)));

        // The display form, made the plain way: paint, convert the whole
        // picture, then scale.
        cv::Mat painted = cv::imread(file.toStdString(), masked ? cv::IMREAD_UNCHANGED : cv::IMREAD_COLOR);
        if (masked) {
            painted.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) {
                if (p[3] == 0)
                    p = cv::Vec4b(240, 240, 240, 255);
            });
        }
        cv::Mat rgb;
        cv::cvtColor(painted, rgb, masked ? cv::COLOR_BGRA2RGB : cv::COLOR_BGR2RGB);
        cv::Mat expected;
        // Scaling comes after painting, so at the edge of a transparent area the grey is
        // interpolated with its neighbours. Painting the scaled picture instead would give other
        // edge pixels. The default interpolation is bilinear.
        cv::resize(rgb, expected, cv::Size(DISPLAY_WIDTH, DISPLAY_HEIGHT));
        EXPECT_TRUE(equal(forms.display, expected));
    }
}

TEST_F(ImageFormsTest, SplitImageFormsSayWhyThereAreNone)
{
    const QString bgr = write(QStringLiteral("bgr {m}.png"), randomImage(64, 48, CV_8UC3, 11));
    const QString text = writeBytes(QStringLiteral("notes.png"), "not an image\n");
    // The same three-channel file fails only when masked, and an undecodable file is Unreadable in
    // both modes, because the channel count can only be judged after a successful decode.
    const struct {
        QString file;
        bool masked;
        ImageLoadFailure failure;
    } cases[] = {
        {bgr, true, ImageLoadFailure::NotFourChannels},
        {bgr, false, ImageLoadFailure::None},
        {text, false, ImageLoadFailure::Unreadable},
        {text, true, ImageLoadFailure::Unreadable},
        {path(QStringLiteral("missing.png")), true, ImageLoadFailure::Unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const SplitImageForms forms = load_split_image_forms(c.file, c.masked);
        EXPECT_EQ(forms.failure, c.failure);
        // Display and comparison image are present or absent together: both are empty exactly when
        // a failure is given, so a caller can rely on the failure value alone.
        EXPECT_EQ(forms.display.empty(), c.failure != ImageLoadFailure::None);
        EXPECT_EQ(forms.comparison.image.empty(), c.failure != ImageLoadFailure::None);
    }
}

}  // namespace
