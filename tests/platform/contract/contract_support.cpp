/*
 * Supplies a polling wait and tightly packed four-byte pixel pictures that can be copied from a
 * backend's image, cropped and compared.
 */
#include "contract_support.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace contract {

// The condition is tested before the clock, so one that already holds succeeds even with a zero
// timeout.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

Picture Picture::black(int width, int height)
{
    // Widening before multiplying keeps large sizes from overflowing int.
    return Picture{width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 4, 0)};
}

Picture Picture::of(const platform::BgraImage& image)
{
    Picture picture = black(image.width, image.height);
    // An image without pixels stays black at its stated size. The single copy relies on the source
    // rows having no gaps.
    if (image.pixels != nullptr)
        std::memcpy(picture.bgra.data(), image.pixels, picture.bgra.size());
    return picture;
}

// The rectangle must lie inside the picture, as nothing is clipped. Cropping at (3, 5), row 1 is
// copied from pixel (3, 6).
Picture Picture::crop(int x, int y, int cropWidth, int cropHeight) const
{
    Picture part = black(cropWidth, cropHeight);
    for (int row = 0; row < cropHeight; ++row)
        std::copy_n(pixel(x, y + row), std::size_t(cropWidth) * 4, part.pixel(0, row));
    return part;
}

::testing::AssertionResult sameBgr(const Picture& actual, const Picture& expected)
{
    // Equal sizes are needed before the loops, which index both pictures with the same
    // coordinates.
    if (actual.width != expected.width || actual.height != expected.height)
        return ::testing::AssertionFailure() << "size " << actual.width << "x" << actual.height << ", expected "
                                             << expected.width << "x" << expected.height;
    for (int y = 0; y < actual.height; ++y)
        for (int x = 0; x < actual.width; ++x) {
            const std::uint8_t* a = actual.pixel(x, y);
            const std::uint8_t* e = expected.pixel(x, y);
            if (a[0] != e[0] || a[1] != e[1] || a[2] != e[2])
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << int(a[0]) << "," << int(a[1]) << "," << int(a[2])
                       << ", expected " << int(e[0]) << "," << int(e[1]) << "," << int(e[2]);
        }
    return ::testing::AssertionSuccess();
}

}  // namespace contract
