#!/usr/bin/env bash
# Installs what is missing, builds Vantrel and starts it in the current folder
# (the folder whose settings file and icon.ico it picks up).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
exec "$here/build/src/vantrel" "$@"
