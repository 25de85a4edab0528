#!/usr/bin/env bash
# Installs what is missing, builds Vantrel and its tests, and runs the whole
# test suite. Tests that need X start their own Xvfb and window manager.
# Then the Win32 platform layer's tests, built for Windows and run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --win32
scripts/build.sh
status=0
(cd build && ctest --output-on-failure --timeout 600 -j "$(nproc)") || status=1
scripts/test-win32.sh || status=1
exit "$status"
