#!/usr/bin/env bash
# Builds vantrel.exe and vantrel-tool.exe for 64-bit Windows with mingw-w64
# into build-windows/, against the Qt and OpenCV that scripts/windows-deps.sh
# cross-builds from Debian's sources (built first when not cached yet).
set -euo pipefail
cd "$(dirname "$0")/.."

# The last line windows-deps.sh prints is the prefix of the libraries; its
# progress shows meanwhile, on standard error through cat (tee opening
# /dev/stderr anew would empty a log file that standard error goes to).
prefix=$(scripts/windows-deps.sh | tee >(cat >&2) | tail -n 1)
if [[ ! -f $prefix/toolchain-paths.cmake ]]; then
    echo "build-windows: no usable prefix from scripts/windows-deps.sh ($prefix)" >&2
    exit 1
fi

# A build folder configured against another prefix starts over: the
# toolchain and the libraries' paths are fixed when it is first configured.
if [[ -f build-windows/CMakeCache.txt ]] &&
    ! grep -qxF "VANTREL_WINDOWS_DEPS_PREFIX:PATH=$prefix" build-windows/CMakeCache.txt; then
    rm -rf build-windows/CMakeCache.txt build-windows/CMakeFiles
fi

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# Qt's toolchain file loads the mingw-w64 one the libraries were built with,
# so the program and its DLLs share one C++ runtime.
cmake --no-warn-unused-cli -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" -C "$prefix/toolchain-paths.cmake" \
    "${launcher[@]}" >/dev/null
# Two jobs at most: the machine's other builds go on meanwhile.
cmake --build build-windows --parallel 2
