#!/usr/bin/env bash
# Installs what Vantrel needs to build, run and test on Debian 12 (with
# --win32 also what the Win32 platform tests need). Installs nothing when
# everything is there already.
set -euo pipefail

packages=(
    cmake g++ ninja-build ccache pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-charts-dev libqt6opengl6-dev qt6-websockets-dev
    libopencv-dev libopencv-contrib-dev
    libx11-dev libxi-dev libxtst-dev libxext-dev libxrandr-dev libxcomposite-dev libxdamage-dev libxinerama-dev
    libx11-xcb-dev libxcb-shm0-dev
    libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
    clang libclang-rt-14-dev
    xvfb openbox xdotool x11-utils x11-xserver-utils xinput xauth
    imagemagick ffmpeg python3 python3-websockets fonts-dejavu-core fonts-dejavu-extra xdg-utils
    desktop-file-utils dpkg-dev file
)
# The Win32 platform tests (cross-compiled, run under Wine) need another
# 1.3 GB; only the test command asks for them.
if [[ ${1:-} == --win32 ]]; then
    packages+=(g++-mingw-w64-x86-64 wine64 wine googletest)
fi

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    [[ $status == installed ]] || missing+=("$package")
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo=()
if ((EUID != 0)); then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
