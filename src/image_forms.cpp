#include "image_forms.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "file_io.h"

#include <vector>

namespace {

// Split images are small; a file beyond this is not one, and reading it whole
// would only exhaust memory.
constexpr qint64 MAX_IMAGE_FILE_BYTES = 512LL * 1024 * 1024;

const cv::Size comparisonSize(RESIZE_WIDTH, RESIZE_HEIGHT);
const cv::Size displaySize(DISPLAY_WIDTH, DISPLAY_HEIGHT);

// A four-channel image of any depth brought to 8 bits per channel. Colours are
// scaled to 0..255 (16-bit by 255/65535, floating point from 0..1). A pixel
// whose alpha is not zero keeps an alpha of at least 1, so scaling never turns
// a barely visible pixel into a fully transparent one: only pixels that are
// fully transparent in the file are left out of the mask. Empty for depths
// that have no sensible 8-bit reading.
cv::Mat fourChannelsTo8Bit(const cv::Mat& image)
{
    if (image.depth() == CV_8U) {
        return image;
    }
    double scale = 0;
    switch (image.depth()) {
    case CV_16U:
        scale = 255.0 / 65535.0;
        break;
    case CV_32F:
    case CV_64F:
        scale = 255.0;
        break;
    default:
        return {};
    }
    cv::Mat converted;
    image.convertTo(converted, CV_8U, scale);

    cv::Mat alpha;
    cv::extractChannel(image, alpha, 3);
    cv::Mat visible;  // 1 where the file's alpha is not zero, else 0
    cv::compare(alpha, 0, visible, cv::CMP_NE);
    cv::min(visible, 1, visible);
    cv::Mat alpha8;
    cv::extractChannel(converted, alpha8, 3);
    cv::max(alpha8, visible, alpha8);
    cv::insertChannel(alpha8, converted, 3);
    return converted;
}

// A file read with its alpha channel, as four 8-bit channels; empty when the
// file cannot be read or does not have exactly four channels.
cv::Mat readFourChannels(const QString& path)
{
    const cv::Mat image = read_image_file(path, cv::IMREAD_UNCHANGED);
    if (image.empty() || image.channels() != 4) {
        return {};
    }
    return fourChannelsTo8Bit(image);
}

}  // namespace

cv::Mat read_image_file(const QString& path, int imreadFlags)
{
    // Only regular files: a directory or a device is never an image.
    const FileRead file = read_regular_file(path, MAX_IMAGE_FILE_BYTES);
    if (file.status != FileReadStatus::Read || file.bytes.isEmpty()) {
        return {};
    }
    const QByteArray& bytes = file.bytes;
    const cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8UC1,
                         const_cast<char*>(bytes.constData()));
    try {
        return cv::imdecode(buffer, imreadFlags);
    } catch (const cv::Exception&) {
        return {};
    }
}

bool write_png_file(const QString& path, const cv::Mat& image)
{
    if (image.empty()) {
        return false;
    }
    std::vector<uchar> encoded;
    try {
        if (!cv::imencode(".png", image, encoded)) {
            return false;
        }
    } catch (const cv::Exception&) {
        return false;
    }
    // Written whole or not at all.
    return !write_file_atomically(path, QByteArrayView(reinterpret_cast<const char*>(encoded.data()),
                                                      static_cast<qsizetype>(encoded.size())));
}

ComparisonForm load_comparison_form(const QString& path, bool masked)
{
    ComparisonForm form;
    if (masked) {
        const cv::Mat image = readFourChannels(path);
        if (image.empty()) {
            return form;
        }
        cv::Mat scaled;
        cv::resize(image, scaled, comparisonSize, 0, 0, cv::INTER_NEAREST);
        // 255 wherever the pixel is not fully transparent.
        cv::inRange(scaled, cv::Scalar(0, 0, 0, 1), cv::Scalar(255, 255, 255, 255), form.mask);
        // Fully transparent pixels keep the colour stored in the file.
        cv::cvtColor(scaled, form.image, cv::COLOR_BGRA2BGR);
        return form;
    }
    const cv::Mat image = read_image_file(path, cv::IMREAD_COLOR);
    if (image.empty()) {
        return form;
    }
    cv::resize(image, form.image, comparisonSize);
    return form;
}

cv::Mat load_display_form(const QString& path, bool masked)
{
    cv::Mat rgb;
    if (masked) {
        // Freshly decoded, so painting on it touches nothing else.
        cv::Mat image = readFourChannels(path);
        if (image.empty()) {
            return {};
        }
        // Fully transparent pixels show as opaque light grey; others keep
        // their own colour whatever their alpha.
        cv::Mat transparent;
        cv::extractChannel(image, transparent, 3);
        cv::compare(transparent, 0, transparent, cv::CMP_EQ);
        image.setTo(cv::Scalar(240, 240, 240, 255), transparent);
        cv::cvtColor(image, rgb, cv::COLOR_BGRA2RGB);
    } else {
        const cv::Mat image = read_image_file(path, cv::IMREAD_COLOR);
        if (image.empty()) {
            return {};
        }
        cv::cvtColor(image, rgb, cv::COLOR_BGR2RGB);
    }
    cv::Mat display;
    cv::resize(rgb, display, displaySize);
    return display;
}

void capture_to_comparison_form(const cv::Mat& bgraCapture, bool masked, cv::Mat& out)
{
    if (bgraCapture.empty() || bgraCapture.type() != CV_8UC4) {
        out.release();
        return;
    }
    // Scaling before the colour conversion converts a quarter of the pixels
    // of a typical capture; the intermediate buffer is kept between frames.
    thread_local cv::Mat scaled;
    cv::resize(bgraCapture, scaled, comparisonSize, 0, 0, masked ? cv::INTER_NEAREST : cv::INTER_LINEAR);
    cv::cvtColor(scaled, out, cv::COLOR_BGRA2BGR);
}
