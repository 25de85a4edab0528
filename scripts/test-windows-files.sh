#!/usr/bin/env bash
# Builds the file functions' tests (tests/core/file_io_test.cpp with the Win32
# backend) for Windows with mingw-w64 into build-windows-tests/, against the Qt
# that scripts/windows-deps.sh cross-builds (built first when not cached yet),
# and runs them under Wine: CTest starts a private Xvfb and Wine session
# (tests/platform/win32/wine-session) and stops it again. The Wine prefix is
# made on the first run, in build-windows-tests/wine-session/prefix, and kept
# for the next.
#
# VANTREL_WINDOWS_PREFIX, when set, names a finished prefix of windows-deps.sh
# to use instead of asking the script for one.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --win32

if [[ -n ${VANTREL_WINDOWS_PREFIX:-} ]]; then
    prefix=$VANTREL_WINDOWS_PREFIX
else
    # The last line windows-deps.sh prints is the prefix of the libraries; its
    # progress shows meanwhile, on standard error through cat (tee opening
    # /dev/stderr anew would empty a log file that standard error goes to).
    prefix=$(scripts/windows-deps.sh | tee >(cat >&2) | tail -n 1)
fi
if [[ ! -f $prefix/toolchain-paths.cmake ]]; then
    echo "test-windows-files: no usable prefix ($prefix)" >&2
    exit 1
fi

build=build-windows-tests
# A build folder configured against another prefix starts over: the
# toolchain and the libraries' paths are fixed when it is first configured.
if [[ -f $build/CMakeCache.txt ]] && ! grep -qxF "VANTREL_WINDOWS_DEPS_PREFIX:PATH=$prefix" "$build/CMakeCache.txt"; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# Qt's toolchain file loads the mingw-w64 one the libraries were built with,
# so the tests and the Qt DLLs share one C++ runtime.
cmake --no-warn-unused-cli -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" -C "$prefix/toolchain-paths.cmake" \
    -DVANTREL_WINDOWS_FILE_TESTS=ON "${launcher[@]}" >/dev/null
# Two jobs at most: the machine's other builds go on meanwhile.
cmake --build "$build" --parallel 2
cd "$build"
ctest --output-on-failure --timeout 600
