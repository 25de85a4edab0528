#!/usr/bin/env bash
# Installs what is missing, builds Vantrel and its tests, and runs the whole
# test suite. Tests that need X start their own Xvfb and window manager.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
cd build
ctest --output-on-failure --timeout 600 -j "$(nproc)"
