#!/usr/bin/env bash
# Builds the Win32 platform layer and its tests for Windows with mingw-w64
# (cmake/mingw-w64-posix.cmake) into build-win32/, and runs them under Wine:
# CTest starts a private Xvfb and Wine session (tests/platform/win32/wine-session)
# and stops it again. The Wine prefix is made on the first run, in
# build-win32/wine-session/prefix, and kept for the next.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --win32

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake --no-warn-unused-cli -S . -B build-win32 -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-posix.cmake \
    -DVANTREL_PLATFORM_ONLY=ON "${launcher[@]}" >/dev/null
# Two jobs at most: the machine's other builds go on meanwhile.
cmake --build build-win32 --parallel 2
cd build-win32
ctest --output-on-failure --timeout 600
