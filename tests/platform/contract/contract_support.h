// What the contract suites of the platform layer share: patience, waiting, and
// the parameter by which a backend's test program hands its driver in. The
// contracts use the standard library, GoogleTest and platform.h only, so that
// every backend's test program (the Windows one too) builds them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace contract {

using namespace std::chrono_literals;

// Generous: the machine may be busy with other builds and tests.
constexpr auto patience = 20s;

// Polls `done` every 10 ms until it holds or `timeout` passes; true when it held.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = patience);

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
