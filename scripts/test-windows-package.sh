#!/usr/bin/env bash
# Makes the Windows package (scripts/package-windows.sh) and tests it under
# Wine: unpacked into a folder of its own, on a private Xvfb with a fresh Wine
# prefix (tests/package/windows_package_test.py). Needs the Linux build
# (scripts/build.sh) for the answers vantrel-tool.exe is compared with, and the
# Win32 test helpers (scripts/test-win32.sh builds them into build-win32/).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --win32

scripts/package-windows.sh
cmake --build build-win32 --parallel 2 --target desktop_probe win32_session_keeper

# The disk tests mount small file systems: in a mount namespace of the test's
# own, so nothing stays mounted whatever happens (and, without root, as root
# of a user namespace).
namespace=(unshare --mount --propagation private)
if ((EUID != 0)); then namespace=(unshare --map-root-user --mount --propagation private); fi
"${namespace[@]}" python3 -W ignore::ResourceWarning tests/package/windows_package_test.py \
    --zip dist/Vantrel-windows-x64.zip \
    --probe build-win32/tests/package/desktop_probe.exe \
    --keeper build-win32/tests/platform/win32/win32_session_keeper.exe \
    --session build-win32/package-session \
    --linux-tool build/tools/vantrel-tool "$@"
