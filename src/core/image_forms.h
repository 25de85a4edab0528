// Loading image files into the forms the run works with. Files are read
// through a byte buffer so that paths with any characters open.
#pragma once

#include <QString>
#include <opencv2/core.hpp>

constexpr int RESIZE_WIDTH = 320;
constexpr int RESIZE_HEIGHT = 240;
constexpr int DISPLAY_WIDTH = 240;
constexpr int DISPLAY_HEIGHT = 180;

// imread() semantics (cv::IMREAD_COLOR, cv::IMREAD_UNCHANGED, ...) for a
// path given as text. Empty matrix when the file cannot be opened or decoded,
// and, without decoding it, when its header declares more pixels than
// MAX_IMAGE_PIXELS or cannot be read (image_size.h).
cv::Mat read_image_file(const QString& path, int imreadFlags);

// Writes `image` as PNG (OpenCV's default settings), whole or not at all
// (write_file_atomically). false on failure, with no file left behind.
bool write_png_file(const QString& path, const cv::Mat& image);

struct ComparisonForm {
    cv::Mat image;  // 320x240 BGR
    cv::Mat mask;   // 320x240, one channel, 255 or 0; empty without MASK_FLAG
};

// Comparison form of a split or reset image file. `masked` is whether its name
// has MASK_FLAG. Empty image when the file cannot be read, or when masked and
// the file does not have four channels. A masked file of 16 bits (or floating
// point) per channel is scaled to 8 bits; a pixel counts in the mask exactly
// when its alpha in the file is not zero, however small.
ComparisonForm load_comparison_form(const QString& path, bool masked);

// Display form: 240x180 RGB; fully transparent pixels of a masked image show
// light grey. Empty when the file cannot be read.
cv::Mat load_display_form(const QString& path, bool masked);

// Why an image file gives no forms.
enum class ImageLoadFailure {
    None,
    Unreadable,       // missing, not an image, or larger than the size limit
    NotFourChannels,  // masked, but without an alpha channel
};

// Whether a split or reset image file decodes as its forms need: readable,
// and with four channels when `masked`. Decodes the file (unless its header
// already refuses it); the image is dropped.
ImageLoadFailure split_image_file_failure(const QString& path, bool masked);

// Both forms of a split image from a single decode of its file: what the run
// needs when the image becomes current. Safe to call on any thread.
struct SplitImageForms {
    cv::Mat display;            // as load_display_form
    ComparisonForm comparison;  // as load_comparison_form
    ImageLoadFailure failure = ImageLoadFailure::None;
};

SplitImageForms load_split_image_forms(const QString& path, bool masked);
