#!/usr/bin/env bash
# The performance table (README, "Performance"): builds, then measures the
# built program on a private X server large enough for 1920x1080 regions.
#   scripts/bench.sh [--long] [--only=fps,cpu,latency,memory,live]
# --long adds the resident memory after 10 minutes (about 9 minutes more).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build.sh >/dev/null
export VANTREL_TEST_SCREEN=${VANTREL_TEST_SCREEN:-2560x1440x24}
# openbox without key bindings (as in the end-to-end tests): the keys pressed
# are the timer's only.
if [[ -d tests/support/xdg-config ]]; then export XDG_CONFIG_HOME=$PWD/tests/support/xdg-config; fi
export QT_QPA_PLATFORMTHEME=
exec tests/support/with-test-display build/bench/perf_bench "$@"
