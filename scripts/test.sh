#!/usr/bin/env bash
# Installs what is missing, builds Vantrel and its tests, and runs the whole
# test suite. Tests that need X start their own Xvfb and window manager.
# Then, built for Windows and run under Wine: the Win32 platform layer's tests,
# the file functions' tests and the Windows package.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --win32
scripts/build.sh
status=0
(cd build && ctest --output-on-failure --timeout 600 -j "$(nproc)") || status=1
scripts/test-win32.sh || status=1
scripts/test-windows-files.sh || status=1
scripts/test-windows-package.sh || status=1
exit "$status"
