// Image files that are small on disk but declare a huge size, for the tests of
// the image size limit.
#pragma once

#include <QByteArray>

// A valid PNG of width x height pixels, all black, one bit per pixel: a few
// kilobytes per hundred megapixels, which OpenCV decodes into full-size
// 8-bit matrices (three bytes a pixel as a colour image).
QByteArray uniform_png(int width, int height);

// The peak resident memory, in MiB, of `program` run with `args` to its end,
// or -1 when it could not be run. *exitCode receives its exit status.
long peak_memory_mib_of_run(const char* program, const QList<QByteArray>& args, int* exitCode);
