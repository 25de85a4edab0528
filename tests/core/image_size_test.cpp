// The size an image file declares, read from its header before decoding, and
// the limit every decode of the program keeps to.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <functional>

#include "image_forms.h"
#include "image_size.h"
#include "huge_images.h"

namespace {

// Encodes in memory; the extension selects the format and params holds pairs of an OpenCV flag and
// its value. The returned QByteArray has its own copy of the bytes, as the vector is gone after
// the return. A failed encode is reported here without ending the test.
QByteArray encode(const char* extension, const cv::Mat& image, const std::vector<int>& params = {})
{
    std::vector<uchar> bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes, params)) << extension;
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// One format to try. The function is called inside the test with that test's picture, so encoding
// failures are reported against the right format.
struct Encoded {
    // Also becomes the last part of the test's name, so it must be unique within its list and use
    // only letters, digits and underscores.
    const char* label;
    std::function<QByteArray(const cv::Mat& bgr)> bytes;
};

// Every format the program decodes, as OpenCV itself writes it: the header
// gives the size the decoder then reads, and the file decodes.
void PrintTo(const Encoded& encoded, std::ostream* out) { *out << encoded.label; }

class DeclaredSizeOfEncodedImages : public ::testing::TestWithParam<Encoded> {};

TEST_P(DeclaredSizeOfEncodedImages, MatchesWhatTheDecoderReads)
{
    // Large enough for JPEG 2000's six resolution levels.
    cv::Mat picture(61, 97, CV_8UC3);
    // Width and height differ, so a reader that swaps them fails. The Mat constructor takes rows
    // first, hence 61 by 97, while cv::Size takes the width first.
    cv::randu(picture, 0, 256);
    const QByteArray bytes = GetParam().bytes(picture);
    ASSERT_FALSE(bytes.isEmpty());
    ASSERT_EQ(declared_image_size(bytes), cv::Size(97, 61));

    QTemporaryDir dir;
    // The name has no extension, so the format has to be recognised from the content.
    const QString path = dir.filePath(QStringLiteral("image"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closing flushes the bytes; the two functions below open the file again by its path.
    file.close();
    EXPECT_EQ(read_image_file(path, cv::IMREAD_COLOR).size(), cv::Size(97, 61));
    EXPECT_EQ(image_file_declared_size(path), cv::Size(97, 61));

    // A header cut short never gives a wrong size.
    for (qsizetype length = 0; length < bytes.size(); ++length) {
        // Tries every shorter length, from no bytes up to all but the last. No answer is fine, a
        // wrong one is not: an ASCII PPM cut after the 9 of 97 must not be reported as 9 pixels
        // wide.
        const std::optional<cv::Size> declared = declared_image_size(QByteArrayView(bytes).first(length));
        if (declared) {
            ASSERT_EQ(*declared, cv::Size(97, 61)) << "first " << length << " bytes";
        }
    }
}

cv::Mat grey(const cv::Mat& bgr)
{
    cv::Mat out;
    // Takes the green channel as it is. The values do not matter to these tests, only that the PBM
    // and PGM encoders get a single channel.
    cv::extractChannel(bgr, out, 1);
    return out;
}

cv::Mat floats(const cv::Mat& bgr)
{
    cv::Mat out;
    // Maps 0..255 to 0..1 in 32-bit floats, the kind of data the PFM and Radiance HDR formats
    // store.
    bgr.convertTo(out, CV_32FC3, 1.0 / 255);
    return out;
}

// Each entry becomes a test of its own, named by its label. For WebP, OpenCV treats a quality
// above 100 as lossless, so 80 and 101 produce two different bitstreams with their own size
// fields.
INSTANTIATE_TEST_SUITE_P(
    Formats, DeclaredSizeOfEncodedImages,
    ::testing::Values(
        Encoded{"Png", [](const cv::Mat& m) { return encode(".png", m); }},
        Encoded{"Jpeg", [](const cv::Mat& m) { return encode(".jpg", m); }},
        Encoded{"ProgressiveJpeg", [](const cv::Mat& m) { return encode(".jpg", m, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}); }},
        Encoded{"Bmp", [](const cv::Mat& m) { return encode(".bmp", m); }},
        Encoded{"Tiff", [](const cv::Mat& m) { return encode(".tiff", m); }},
        Encoded{"WebpLossy", [](const cv::Mat& m) { return encode(".webp", m, {cv::IMWRITE_WEBP_QUALITY, 80}); }},
        Encoded{"WebpLossless", [](const cv::Mat& m) { return encode(".webp", m, {cv::IMWRITE_WEBP_QUALITY, 101}); }},
        Encoded{"WebpWithAlpha",
                [](const cv::Mat& m) {
                    // Half-transparent alpha everywhere gives the encoder transparency that it has
                    // to store. Lossy WebP with alpha uses the extended layout, whose header keeps
                    // the size in another place than a plain lossy file.
                    cv::Mat bgra;
                    cv::Mat alpha(m.size(), CV_8UC1, cv::Scalar(128));
                    cv::merge(std::vector<cv::Mat>{m, alpha}, bgra);
                    return encode(".webp", bgra, {cv::IMWRITE_WEBP_QUALITY, 80});
                }},
        Encoded{"Jpeg2000", [](const cv::Mat& m) { return encode(".jp2", m); }},
        Encoded{"Pbm", [](const cv::Mat& m) { return encode(".pbm", grey(m)); }},
        Encoded{"Pgm", [](const cv::Mat& m) { return encode(".pgm", grey(m)); }},
        Encoded{"Ppm", [](const cv::Mat& m) { return encode(".ppm", m); }},
        Encoded{"AsciiPpm", [](const cv::Mat& m) { return encode(".ppm", m, {cv::IMWRITE_PXM_BINARY, 0}); }},
        Encoded{"Pam", [](const cv::Mat& m) { return encode(".pam", m); }},
        Encoded{"Pfm", [](const cv::Mat& m) { return encode(".pfm", floats(m)); }},
        Encoded{"SunRaster", [](const cv::Mat& m) { return encode(".sr", m); }},
        Encoded{"RadianceHdr", [](const cv::Mat& m) { return encode(".hdr", floats(m)); }}),
    [](const ::testing::TestParamInfo<Encoded>& info) { return std::string(info.param.label); });

// Headers written by hand, each declaring a picture far above the limit.
QByteArray be(quint64 value, int bytes)
{
    // Fills from the end, lowest byte first, which gives big-endian order: be(40000, 4) is 00 00
    // 9C 40. Bits that do not fit into the given number of bytes are dropped.
    QByteArray out(bytes, '\0');
    for (int i = 0; i < bytes; ++i)
        out[bytes - 1 - i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

QByteArray le(quint64 value, int bytes)
{
    QByteArray out = be(value, bytes);
    // Little-endian is the same bytes turned round: le(40000, 2) is 40 9C.
    std::reverse(out.begin(), out.end());
    return out;
}

// Takes the length from the literal, so zero bytes inside a header survive; a conversion from a
// plain char pointer would stop at the first one. It also makes the first operand a QByteArray, so
// that + joins bytes.
QByteArray operator""_b(const char* text, size_t size) { return QByteArray(text, static_cast<qsizetype>(size)); }

// The start of a JPEG 2000 code stream: SOC, then SIZ with the reference grid
// and the image offset on it.
QByteArray codestream(quint32 gridWidth, quint32 gridHeight, quint32 left, quint32 top)
{
    // The picture is the grid minus the offset: a grid of 40100 by 30200 with offset 100, 200
    // declares 40000 by 30000. A reader that ignored the offset would report the grid size.
    return "\xff\x4f\xff\x51"_b + be(41, 2) + be(0, 2) + be(gridWidth, 4) + be(gridHeight, 4) + be(left, 4) + be(top, 4)
           + QByteArray(24, '\0');
}

struct Header {
    const char* label;
    QByteArray bytes;
    // No value means that the reader must give no size for these bytes.
    std::optional<cv::Size> size;
};

// GoogleTest finds this overload through the namespace of Header and prints the label in its
// messages instead of the raw bytes.
void PrintTo(const Header& header, std::ostream* out) { *out << header.label; }

class DeclaredSizeOfHeaders : public ::testing::TestWithParam<Header> {};

TEST_P(DeclaredSizeOfHeaders, ReadsTheSizeOrNothing)
{
    EXPECT_EQ(declared_image_size(GetParam().bytes), GetParam().size);
}

// At 1.2 billion pixels this is over the limit, yet the tests expect it back: reading a size and
// judging it are separate steps. 40000 does not fit a signed 16-bit number, so formats with
// two-byte fields must be read as unsigned.
const cv::Size huge(40000, 30000);

// Some formats do not store the plain size. The WebP canvas holds each side less one, so 39999
// means 40000, and lossless WebP packs two such values into 14 bits each. A top-down BMP has a
// negative height, reported here as positive. JPEG segment lengths include their own two bytes, so
// 6 covers the length and "Exif", and extra FF bytes may stand before a marker. Entries with
// nullopt are cut off, malformed or of a kind for which no size is given.
INSTANTIATE_TEST_SUITE_P(
    Headers, DeclaredSizeOfHeaders,
    ::testing::Values(
        Header{"Png", "\x89PNG\r\n\x1a\n"_b + be(13, 4) + "IHDR" + be(40000, 4) + be(30000, 4) + "\x08\x02\0\0\0"_b, huge},
        Header{"JpegAfterMetadataAndFillBytes",
               "\xff\xd8\xff\xe1"_b + be(6, 2) + "Exif" + "\xff\xff\xff\xdb"_b + be(4, 2) + "qt" + "\xff\xc2"_b
                   + be(11, 2) + "\x08"_b + be(30000, 2) + be(40000, 2) + "\x01\x01\x11\x00"_b,
               huge},
        Header{"JpegWithoutFrameBeforeItsScan", "\xff\xd8\xff\xda"_b + be(8, 2) + QByteArray(20, '\0'), std::nullopt},
        Header{"JpegOfHeightZero", "\xff\xd8\xff\xc0"_b + be(11, 2) + "\x08"_b + be(0, 2) + be(40000, 2) + "\x01"_b,
               std::nullopt},
        Header{"TopDownBmp", "BM"_b + QByteArray(12, '\0') + le(40, 4) + le(40000, 4) + le(quint32(-30000), 4), huge},
        Header{"Os2Bmp", "BM"_b + QByteArray(12, '\0') + le(12, 4) + le(40000, 2) + le(30000, 2), huge},
        Header{"BmpOfUnknownHeaderSize", "BM"_b + QByteArray(12, '\0') + le(20, 4) + le(40, 4) + le(30, 4),
               std::nullopt},
        Header{"LittleEndianTiff",
               "II*\0"_b + le(8, 4) + le(2, 2) + le(256, 2) + le(4, 2) + le(1, 4) + le(40000, 4) + le(257, 2)
                   + le(3, 2) + le(1, 4) + le(30000, 2) + le(0, 2) + le(0, 4),
               huge},
        Header{"BigEndianTiff",
               "MM\0*"_b + be(8, 4) + be(2, 2) + be(257, 2) + be(4, 2) + be(1, 4) + be(30000, 4) + be(256, 2)
                   + be(3, 2) + be(1, 4) + be(40000, 2) + be(0, 2) + be(0, 4),
               huge},
        Header{"BigTiff",
               "II+\0"_b + le(8, 2) + le(0, 2) + le(16, 8) + le(2, 8) + le(256, 2) + le(16, 2) + le(1, 8)
                   + le(40000, 8) + le(257, 2) + le(4, 2) + le(1, 8) + le(30000, 8) + le(0, 8),
               huge},
        Header{"TiffWhoseDirectoryLiesBeyondTheBytes", "II*\0"_b + le(4000, 4) + QByteArray(20, '\0'), std::nullopt},
        Header{"WebpCanvas", "RIFF"_b + le(100, 4) + "WEBPVP8X" + le(10, 4) + le(0, 4) + le(39999, 3) + le(29999, 3),
               huge},
        Header{"WebpLossless",
               "RIFF"_b + le(100, 4) + "WEBPVP8L" + le(10, 4) + "\x2f"_b + le(16383 | (16383u << 14), 4)
                   + QByteArray(8, '\0'),
               cv::Size(16384, 16384)},
        Header{"Jpeg2000CodeStream", codestream(40100, 30200, 100, 200), huge},
        Header{"Jp2",
               "\0\0\0\x0cjP  \r\n\x87\n"_b + be(20, 4) + "ftypjp2 " + be(0, 4) + "jp2 " + be(8, 4) + "jp2h" + be(0, 4)
                   + "jp2c" + codestream(40000, 30000, 0, 0),
               huge},
        Header{"PpmWithComments", "P6\n# made by hand\n40000 # wide\n30000\n255\n"_b, huge},
        Header{"PpmWithLetters", "P6\n4x0 300\n255\n"_b, std::nullopt},
        Header{"Pam", "P7\nWIDTH 40000\nHEIGHT 30000\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n"_b, huge},
        Header{"Pfm", "PF\n40000 30000\n-1.0\n"_b, huge},
        Header{"SunRaster", "\x59\xa6\x6a\x95"_b + be(40000, 4) + be(30000, 4) + be(24, 4) + QByteArray(16, '\0'), huge},
        Header{"RadianceHdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 30000 +X 40000\n"_b, huge},
        Header{"RadianceHdrOfAnotherOrientation", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n+Y 30000 +X 40000\n"_b,
               std::nullopt},
        Header{"Text", "not an image\n"_b, std::nullopt},
        Header{"OpenExr", "\x76\x2f\x31\x01\x02\0\0\0"_b + QByteArray(64, '\0'), std::nullopt},
        Header{"Empty", QByteArray(), std::nullopt}),
    [](const ::testing::TestParamInfo<Header>& info) { return std::string(info.param.label); });

TEST(ImageSizeLimit, AllowsAtMostOneHundredMegapixels)
{
    // The limit is inclusive and counts pixels, not sides: 10000 x 10000 is exactly 100 million,
    // and so is a single row of that length. One more row of 10000 is refused.
    EXPECT_TRUE(image_size_allowed(cv::Size(10000, 10000)));
    EXPECT_TRUE(image_size_allowed(cv::Size(100'000'000, 1)));
    EXPECT_TRUE(image_size_allowed(cv::Size(1, 1)));
    EXPECT_FALSE(image_size_allowed(cv::Size(10000, 10001)));
    EXPECT_FALSE(image_size_allowed(cv::Size(32000, 32000)));
    // A zero side gives a product of 0, which is below the limit, so an upper bound alone would
    // let it through.
    EXPECT_FALSE(image_size_allowed(cv::Size(0, 10)));
    EXPECT_FALSE(image_size_allowed(cv::Size(10, 0)));
}

TEST(ImageSizeLimit, ReadImageFileRefusesAFileAboveItFromTheHeader)
{
    // 144 megapixels in a few kilobytes; decoded it would take 432 MB.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.png"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(uniform_png(12000, 12000));
    file.close();
    // Confirms that the file is small, so the refusals below cannot come from its size on disk.
    ASSERT_LT(file.size(), 100'000);

    EXPECT_EQ(image_file_declared_size(path), cv::Size(12000, 12000));
    // The refusal does not depend on the read mode, although a greyscale decode would need only a
    // third of the memory of a colour one.
    for (const int flags : {cv::IMREAD_COLOR, cv::IMREAD_UNCHANGED, cv::IMREAD_GRAYSCALE})
        EXPECT_TRUE(read_image_file(path, flags).empty());
    EXPECT_TRUE(load_comparison_form(path, false).image.empty());
    // A picture over the limit has no failure value of its own here; it is reported like a file
    // that cannot be decoded.
    EXPECT_EQ(load_split_image_forms(path, true).failure, ImageLoadFailure::Unreadable);

    // A small one of the same kind decodes.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(uniform_png(2000, 1000));
    file.close();
    // Shows that uniform_png makes files the decoder accepts, so the large one was refused for its
    // size and not for how it was built.
    EXPECT_EQ(read_image_file(path, cv::IMREAD_COLOR).size(), cv::Size(2000, 1000));
}

}  // namespace
