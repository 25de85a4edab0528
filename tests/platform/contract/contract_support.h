// What the contract suites of the platform layer share: patience, waiting,
// pictures, and the parameter by which a backend's test program hands its
// driver in. The
// contracts use the standard library, GoogleTest and platform.h only, so that
// every backend's test program (the Windows one too) builds them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform.h"

namespace contract {

using namespace std::chrono_literals;

// Generous: the machine may be busy with other builds and tests.
constexpr auto patience = 20s;

// Polls `done` every 10 ms until it holds or `timeout` passes; true when it held.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = patience);

// A picture: 4 bytes a pixel (blue, green, red, unused), rows without gaps.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;

    static Picture black(int width, int height);
    static Picture of(const platform::BgraImage& image);
    std::uint8_t* pixel(int x, int y) { return bgra.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4; }
    const std::uint8_t* pixel(int x, int y) const
    {
        return bgra.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
    }
    Picture crop(int x, int y, int cropWidth, int cropHeight) const;
};

// Blue, green and red equal everywhere (the fourth byte means nothing).
::testing::AssertionResult sameBgr(const Picture& actual, const Picture& expected);

// A backend under test: its name in the test names, and how to make a fresh
// driver for each test.
template <typename Driver>
struct Backend {
    const char* name;
    std::function<std::unique_ptr<Driver>()> makeDriver;

    friend void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }
};

template <typename Driver>
std::string backendName(const ::testing::TestParamInfo<Backend<Driver>>& info)
{
    return info.param.name;
}

}  // namespace contract
