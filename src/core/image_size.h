// The size an image file declares in its header, read without decoding, and
// the largest image the program decodes. Every image file the program or
// vantrel-tool reads passes this check before it is decoded, so that a small
// file declaring a gigantic picture is refused at once instead of taking
// gigabytes and minutes.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <opencv2/core.hpp>
#include <optional>

// 100 megapixels: ten times an 8K frame, far beyond any screen capture. A
// colour image of this size takes 300 MB once decoded.
constexpr qint64 MAX_IMAGE_PIXELS = 100'000'000;

// Whether an image of `size` may be decoded: at least one pixel each way and
// at most MAX_IMAGE_PIXELS in all.
bool image_size_allowed(cv::Size size);

// Width and height from the header of an image in one of the formats the
// program decodes: PNG, JPEG, BMP/DIB, TIFF (also BigTIFF; its first page),
// WebP, JPEG 2000 (JP2 and raw code stream), PBM/PGM/PPM, PAM, PFM, Sun
// raster and Radiance HDR. The header is read as OpenCV's decoder for the
// format reads it. Nothing when the bytes are none of these or the header is
// cut short or malformed: such bytes are not decoded at all.
std::optional<cv::Size> declared_image_size(QByteArrayView bytes);

// How many leading bytes of a file hold the header of nearly every image
// file; a JPEG with large metadata or a TIFF whose directory lies further
// on needs more.
constexpr qsizetype IMAGE_HEADER_PEEK_BYTES = 64 * 1024;

// declared_image_size of the first IMAGE_HEADER_PEEK_BYTES of a file, for a
// cheap look before the whole file is read. Nothing when the file cannot be
// opened or its header does not lie within those bytes.
std::optional<cv::Size> image_file_declared_size(const QString& path);
