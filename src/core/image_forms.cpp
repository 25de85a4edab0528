#include "image_forms.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "file_io.h"

#include <vector>

#include "image_size.h"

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

}  // namespace

cv::Mat read_image_file(const QString& path, int imreadFlags)
{
    // Only regular files: a directory or a device is never an image.
    const FileRead file = read_regular_file(path, MAX_IMAGE_FILE_BYTES);
    if (file.status != FileReadStatus::Read || file.bytes.isEmpty()) {
        return {};
    }
    const QByteArray& bytes = file.bytes;
    // Too large, or not a format whose size can be read first: refused
    // before a single pixel is decoded.
    const std::optional<cv::Size> declared = declared_image_size(bytes);
    if (!declared || !image_size_allowed(*declared)) {
        return {};
    }
    const cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8UC1,
                         const_cast<char*>(bytes.constData()));
    try {
        cv::Mat image = cv::imdecode(buffer, imreadFlags);
        // A decoder that read another size than the header said gets no
        // further than the limit either.
        return image_size_allowed(image.size()) ? image : cv::Mat();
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

namespace {

// Masked images keep their alpha channel, which the check below needs.
int split_image_read_flags(bool masked) { return masked ? cv::IMREAD_UNCHANGED : cv::IMREAD_COLOR; }

// The one "unreadable or no alpha" rule, for the start checks and the run's
// loads alike.
ImageLoadFailure split_image_decode_failure(const cv::Mat& decoded, bool masked)
{
    if (decoded.empty()) {
        return ImageLoadFailure::Unreadable;
    }
    if (masked && decoded.channels() != 4) {
        return ImageLoadFailure::NotFourChannels;
    }
    return ImageLoadFailure::None;
}

}  // namespace

ImageLoadFailure split_image_file_failure(const QString& path, bool masked)
{
    return split_image_decode_failure(read_image_file(path, split_image_read_flags(masked)), masked);
}

namespace {

// The file decoded once, in the form both of its forms start from: four 8-bit
// channels when masked, three otherwise.
cv::Mat decodeSplitImage(const QString& path, bool masked, ImageLoadFailure& failure)
{
    cv::Mat image = read_image_file(path, split_image_read_flags(masked));
    failure = split_image_decode_failure(image, masked);
    if (failure != ImageLoadFailure::None) {
        return {};
    }
    if (!masked) {
        return image;
    }
    image = fourChannelsTo8Bit(image);
    if (image.empty()) {
        failure = ImageLoadFailure::Unreadable;
    }
    return image;
}

ComparisonForm comparisonFormOf(const cv::Mat& decoded, bool masked)
{
    ComparisonForm form;
    if (!masked) {
        cv::resize(decoded, form.image, comparisonSize);
        return form;
    }
    cv::Mat scaled;
    cv::resize(decoded, scaled, comparisonSize, 0, 0, cv::INTER_NEAREST);
    // 255 wherever the pixel is not fully transparent.
    cv::inRange(scaled, cv::Scalar(0, 0, 0, 1), cv::Scalar(255, 255, 255, 255), form.mask);
    // Fully transparent pixels keep the colour stored in the file.
    cv::cvtColor(scaled, form.image, cv::COLOR_BGRA2BGR);
    return form;
}

// Paints on `decoded` when masked.
cv::Mat displayFormOf(cv::Mat& decoded, bool masked)
{
    if (masked) {
        // Fully transparent pixels show as opaque light grey; others keep
        // their own colour whatever their alpha.
        cv::Mat transparent;
        cv::extractChannel(decoded, transparent, 3);
        cv::compare(transparent, 0, transparent, cv::CMP_EQ);
        decoded.setTo(cv::Scalar(240, 240, 240, 255), transparent);
    }
    // Scaled before the colour conversion, which then touches only the small
    // picture; each channel scales on its own, so the pixels are the same.
    cv::Mat scaled;
    cv::resize(decoded, scaled, displaySize);
    cv::Mat display;
    cv::cvtColor(scaled, display, masked ? cv::COLOR_BGRA2RGB : cv::COLOR_BGR2RGB);
    return display;
}

}  // namespace

ComparisonForm load_comparison_form(const QString& path, bool masked)
{
    ImageLoadFailure failure;
    const cv::Mat decoded = decodeSplitImage(path, masked, failure);
    return decoded.empty() ? ComparisonForm{} : comparisonFormOf(decoded, masked);
}

cv::Mat load_display_form(const QString& path, bool masked)
{
    ImageLoadFailure failure;
    cv::Mat decoded = decodeSplitImage(path, masked, failure);
    return decoded.empty() ? cv::Mat() : displayFormOf(decoded, masked);
}

SplitImageForms load_split_image_forms(const QString& path, bool masked)
{
    SplitImageForms forms;
    cv::Mat decoded = decodeSplitImage(path, masked, forms.failure);
    if (decoded.empty()) {
        return forms;
    }
    // The comparison form first: the display form paints on the pixels.
    forms.comparison = comparisonFormOf(decoded, masked);
    forms.display = displayFormOf(decoded, masked);
    return forms;
}
