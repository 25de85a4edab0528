#!/usr/bin/env bash
# Builds the libraries Vantrel needs on Windows from Debian's own source packages
# (so Debian's patches, security fixes among them, are in), with mingw-w64 for
# x86_64 and the posix thread model: a small Qt 6.4 and OpenCV 4.6 as DLLs, with
# static libpng and libjpeg-turbo inside them. Everything lands in one prefix outside
# the clone:
#
#   ${VANTREL_WINDOWS_DEPS:-~/.cache/vantrel/windows-deps}/<key>/prefix
#
# <key> is made of the source and toolchain versions, this script with its files in
# scripts/windows/ and cmake/mingw-w64-posix.cmake, so any change builds afresh in a
# folder of its own. A finished
# build is reused (the script prints the prefix and stops); an interrupted one goes
# on where it stopped. The last line printed is the prefix; its toolchain-paths.cmake
# holds what a configure of Vantrel needs.
#
# Environment:
#   VANTREL_WINDOWS_DEPS           the cache folder (default ~/.cache/vantrel/windows-deps)
#   VANTREL_WINDOWS_DEPS_JOBS      parallel compile jobs (default 2)
#   VANTREL_WINDOWS_DEPS_WAIT_FOR  a pattern: before each compile step wait, polling every
#                                  30 s, while `pgrep -f` finds a process matching it, to
#                                  leave the processor to that work
set -euo pipefail

script=$(realpath "${BASH_SOURCE[0]}")
files_dir=$(dirname "$script")/windows
toolchain_source=$(realpath "$(dirname "$script")/../cmake/mingw-w64-posix.cmake")
cache=${VANTREL_WINDOWS_DEPS:-$HOME/.cache/vantrel/windows-deps}
jobs=${VANTREL_WINDOWS_DEPS_JOBS:-2}
wait_for=${VANTREL_WINDOWS_DEPS_WAIT_FOR:-}

target=x86_64-w64-mingw32
sysroot=/usr/$target
cxx=$target-g++-posix

# Qt beyond qtbase's Core, Gui, Widgets, Concurrent and Test. "network" is a part of
# qtbase; the others are source packages of their own, built against the new qtbase
# (a source package that cannot be had is left out with a warning).
qt_extras=(charts network websockets)
declare -A qt_extra_package=([charts]=qt6-charts [websockets]=qt6-websockets)
declare -A qt_extra_module=([charts]=Charts [network]=Network [websockets]=WebSockets)

# qtbase features left out: Vantrel uses none of them, and each costs build time and
# DLLs. opengl_dynamic and dynamicgl go too, or Qt Gui still loads OpenGL on demand.
# direct2d stays on: Qt Gui's DirectWrite font engine needs it; direct2d1_1 off drops
# only the direct2d platform plugin, which nothing loads. androiddeployqt is switched
# on for cross builds by Debian's cross.patch. gif: PNG and JPEG are enough; ico
# stays, as the window's icon is read from icon.ico.
qt_features_off=(sql dbus vulkan printsupport xml icu freetype fontconfig opengl
    opengl_dynamic dynamicgl direct2d1_1 androiddeployqt gif pkg_config
    system_zlib system_pcre2 system_harfbuzz system_freetype)
if [[ " ${qt_extras[*]} " != *" network "* ]]; then qt_features_off+=(network); fi
# PNG and JPEG through Debian's patched libpng and libjpeg-turbo, not Qt's copies.
qt_features_on=(concurrent testlib widgets png jpeg system_png system_jpeg)

# Source packages that must be had; Qt extras are added below.
required_sources=(qt6-base opencv libpng1.6 libjpeg-turbo)

say() { printf 'windows-deps: %s\n' "$*"; }
die() { printf 'windows-deps: error: %s\n' "$*" >&2; exit 1; }

# Bash's `time` reports each step's wall and processor time (compilers included).
TIMEFORMAT=$'windows-deps:   took %0R s wall, %0U s user + %0S s system'

# ---------------------------------------------------------------------------------
# [1] Build packages (as scripts/setup.sh does: nothing when all are there).
# ---------------------------------------------------------------------------------
install_packages() {
    local packages=(g++-mingw-w64-x86-64 libz-mingw-w64-dev qt6-base-dev qt6-base-dev-tools
        ninja-build dpkg-dev cmake ccache xz-utils perl patch procps)
    local missing=() package status
    for package in "${packages[@]}"; do
        status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
        [[ $status == installed ]] || missing+=("$package")
    done
    if ((${#missing[@]} == 0)); then return 0; fi
    say "installing: ${missing[*]}"
    local sudo=()
    if ((EUID != 0)); then sudo=(sudo); fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# ---------------------------------------------------------------------------------
# [2] Source packages. apt-get source needs deb-src entries; they are derived from the
# machine's own apt entries into a private folder, with private lists and caches, so
# the system's apt setup stays untouched and no archive address is written anywhere.
# ---------------------------------------------------------------------------------
apt_dir=$cache/apt
sources=$cache/sources
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
# As root apt downloads as the user _apt, who cannot enter a private home folder; it
# would fall back to root anyway, with a warning.
if ((EUID == 0)); then apt_opts+=(-o APT::Sandbox::User=root); fi

write_source_entries() {
    local codename
    codename=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release | tr -d '"')
    [[ -n $codename ]] || die "no VERSION_CODENAME in /etc/os-release"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    rm -f "$apt_dir"/*.sources "$apt_dir"/*.list
    # deb822 files: each enabled stanza with binary packages becomes one for sources.
    # Only the release's own suites are kept: other repositories often have no
    # sources, and a missing index would fail the update.
    local file
    for file in /etc/apt/sources.list.d/*.sources; do
        [[ -e $file ]] || continue
        awk -v codename="$codename" '
            BEGIN { RS = ""; ORS = "" }
            {
                n = split($0, lines, "\n"); out = ""; binary = 0; enabled = 1; ours = 0
                for (i = 1; i <= n; i++) {
                    line = lines[i]
                    if (line ~ /^Types:/) {
                        if (line ~ /[ \t]deb([ \t]|$)/) binary = 1
                        line = "Types: deb-src"
                    } else if (line ~ /^Enabled:[ \t]*[Nn]o/) {
                        enabled = 0
                    } else if (line ~ /^Suites:/) {
                        m = split(line, suites, /[ \t]+/)
                        for (j = 2; j <= m; j++)
                            if (suites[j] == codename || index(suites[j], codename "-") == 1) ours = 1
                    }
                    out = out line "\n"
                }
                if (binary && enabled && ours) print out "\n"
            }' "$file" >"$apt_dir/$(basename "$file")"
    done
    # One-line entries: "deb [options] uri suite components" becomes "deb-src ...".
    local line suite
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -e $file ]] || continue
        while read -r line; do
            [[ $line =~ ^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?[^[:space:]]+[[:space:]]+([^[:space:]]+) ]] || continue
            suite=${BASH_REMATCH[2]}
            [[ $suite == "$codename" || $suite == "$codename"-* ]] || continue
            printf 'deb-src%s\n' "${line#deb}"
        done <"$file"
    done >"$apt_dir/from-sources-list.list"
    if ! grep -qs '^Types: deb-src\|^deb-src' "$apt_dir"/*.sources "$apt_dir"/*.list; then
        die "found no apt entries for $codename in /etc/apt to derive source entries from"
    fi
}

update_source_lists() {
    # The lists are refreshed weekly: often enough for security updates, and a
    # finished build is reused without going to the network each time.
    if [[ -n $(find "$apt_dir/lists" -maxdepth 1 -name '*Sources*' -mtime -7 2>/dev/null) ]]; then
        return 0
    fi
    write_source_entries
    say "updating the private source package lists"
    if ! apt-get "${apt_opts[@]}" -qq update; then
        [[ -n $(find "$apt_dir/lists" -maxdepth 1 -name '*Sources*' 2>/dev/null) ]] ||
            die "apt-get update failed and there are no source lists from before"
        say "warning: apt-get update failed; using the lists from before"
    fi
}

# Versions of a source package, newest first (dpkg's order, not sort -V's).
source_versions() {
    local v i sorted=()
    while read -r v; do
        i=0
        while ((i < ${#sorted[@]})) && dpkg --compare-versions "${sorted[i]}" gt "$v"; do
            i=$((i + 1))
        done
        sorted=("${sorted[@]:0:i}" "$v" "${sorted[@]:i}")
    done < <(apt-cache "${apt_opts[@]}" showsrc --only-source "$1" 2>/dev/null |
        sed -n 's/^Version: //p' | sort -u)
    ((${#sorted[@]} == 0)) || printf '%s\n' "${sorted[@]}"
}

declare -A version=() dsc=()
# Picks the newest version whose files are here or can be downloaded: an archive
# mirror may lack the newest upload. apt verifies every file against the signed
# lists, and files already here are checked, not fetched again.
fetch_source() {
    local package=$1 v log=$apt_dir/fetch-$1.log
    while read -r v; do
        [[ -n $v ]] || continue
        if (cd "$sources" && apt-get "${apt_opts[@]}" -q source --download-only "$package=$v") \
            >"$log" 2>&1; then
            version[$package]=$v
            dsc[$package]=$sources/${package}_${v#*:}.dsc
            return 0
        fi
        say "warning: $package $v cannot be had here: $(grep -m1 '^E:' "$log" || true)"
    done < <(source_versions "$package")
    return 1
}

fetch_sources() {
    mkdir -p "$sources"
    update_source_lists
    local package extra
    for package in "${required_sources[@]}"; do
        fetch_source "$package" || die "no version of the source package $package can be had"
    done
    # A Qt extra whose source cannot be had is left out with a warning, not an error:
    # the rest is still worth having, and a configure that needs it says so.
    qt_packages=()
    qt_modules=(Core Gui Widgets Concurrent Test)
    for extra in "${qt_extras[@]}"; do
        package=${qt_extra_package[$extra]:-}
        if [[ -n $package ]]; then
            if ! fetch_source "$package"; then
                say "warning: leaving out Qt ${qt_extra_module[$extra]}: no version of $package can be downloaded"
                continue
            fi
            qt_packages+=("$package")
        fi
        qt_modules+=("${qt_extra_module[$extra]}")
    done
}

# ---------------------------------------------------------------------------------
# The build's folder, named by a key over everything that goes into it.
# ---------------------------------------------------------------------------------
key_material() {
    local package extra
    for package in "${required_sources[@]}"; do
        printf '%s=%s\n' "$package" "${version[$package]}"
    done
    for extra in "${qt_extras[@]}"; do
        package=${qt_extra_package[$extra]:-}
        [[ -z $package ]] || printf '%s=%s\n' "$package" "${version[$package]:-unavailable}"
    done
    # The toolchain too: the prefix's DLLs go with the compiler's runtime DLLs, and
    # Qt's host tools must match its version.
    dpkg-query -W -f='${Package}=${Version}\n' g++-mingw-w64-x86-64-posix \
        gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev qt6-base-dev-tools
    (cd "$(dirname "$script")" && sha256sum "$(basename "$script")" windows/*)
    (cd "$(dirname "$toolchain_source")" && sha256sum "$(basename "$toolchain_source")")
}

# ---------------------------------------------------------------------------------
# Steps: stamps mark what is done, so an interrupted run goes on from there.
# ---------------------------------------------------------------------------------
done_already() { [[ -e $stamps/$1 ]]; }
mark_done() { touch "$stamps/$1"; }

# Runs a command with its output in a log; on failure shows the log's end.
logged() {
    local log=$logs/$1
    shift
    if ! "$@" >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        die "failed; the whole output is in $log"
    fi
}

wait_for_processor() {
    [[ -n $wait_for ]] || return 0
    local told=
    while pgrep -f -- "$wait_for" >/dev/null; do
        [[ -n $told ]] || say "waiting for processes matching '$wait_for' to end"
        told=1
        sleep 30
    done
}

unpack() {
    local package=$1
    done_already "unpack-$package" && return 0
    rm -rf "${src:?}/$package"
    # --no-copy: the tarballs stay in the cache only.
    logged "unpack-$package.log" dpkg-source --no-copy -x "${dsc[$package]}" "$src/$package"
    mark_done "unpack-$package"
}

unpack_all() {
    local package
    for package in "${required_sources[@]}" "${qt_packages[@]}"; do
        unpack "$package"
    done
    # Debian's qtbase patches all apply and build for Windows (cross.patch only turns
    # on androiddeployqt, switched off below), so none is skipped. Ours comes on top.
    if ! done_already patch-qt6-base; then
        patch -p1 -N -s -d "$src/qt6-base" <"$files_dir/qtbase-without-wintab.patch"
        mark_done patch-qt6-base
    fi
}

# Configures, builds and installs one CMake project:
#   cmake_project <name> <label for progress lines> <source folder> <cmake arguments>...
cmake_project() {
    local name=$1 label=$2 source=$3
    shift 3
    local dir=$build/$name
    if ! done_already "configure-$name"; then
        wait_for_processor
        say "$label: configuring"
        logged "$name-configure.log" cmake -S "$source" -B "$dir" -G Ninja \
            -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@"
        mark_done "configure-$name"
    fi
    if ! done_already "build-$name"; then
        wait_for_processor
        local steps
        steps=$(ninja -C "$dir" -n | grep -c '^\[' || true)
        say "$label: building ($(printf "%'d" "$steps") steps)..."
        ninja -C "$dir" -j "$jobs"
        mark_done "build-$name"
    fi
    if ! done_already "install-$name"; then
        say "$label: installing"
        logged "$name-install.log" cmake --install "$dir"
        mark_done "install-$name"
    fi
}

build_image_libraries() {
    # Static, so OpenCV's and Qt's DLLs carry them inside; zlib statically too, from
    # Debian's mingw-w64 package, so no zlib1.dll is needed. No SIMD in libjpeg-turbo:
    # it needs nasm, and the C code is fast enough for Vantrel's frames.
    cmake_project libpng libpng "$src/libpng1.6" "${toolchain_args[@]}" \
        -DCMAKE_INSTALL_PREFIX="$static" "${zlib_args[@]}" \
        -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF
    cmake_project libjpeg-turbo libjpeg-turbo "$src/libjpeg-turbo" "${toolchain_args[@]}" \
        -DCMAKE_INSTALL_PREFIX="$static" \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
}

build_qt() {
    local args=() feature
    for feature in "${qt_features_off[@]}"; do args+=("-DFEATURE_$feature=OFF"); done
    for feature in "${qt_features_on[@]}"; do args+=("-DFEATURE_$feature=ON"); done
    # Qt remembers the toolchain it was built with by path, so it is the prefix's copy.
    cmake_project qtbase Qt "$src/qt6-base" \
        -DCMAKE_TOOLCHAIN_FILE="$prefix/mingw-w64-toolchain.cmake" \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DINPUT_opengl=no "${args[@]}" "${image_args[@]}"
}

build_qt_modules() {
    local package
    for package in "${qt_packages[@]}"; do
        cmake_project "$package" "Qt ${package#qt6-}" "$src/$package" \
            -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
            -DCMAKE_INSTALL_PREFIX="$prefix" \
            -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    done
}

build_opencv() {
    # Only the modules Vantrel uses, and none of the optional libraries. So videoio has
    # no FFmpeg: it reads and writes MJPG AVI files and image sequences by itself, and
    # captures from cameras and capture cards through DirectShow, which needs nothing
    # beyond Windows. Media Foundation (Windows' own codecs, e.g. H.264 MP4) does not
    # compile with mingw-w64 10: shlwapi.h fails as cap_msmf.cpp includes it, and its
    # ComPtr uses _COM_SMARTPTR_TYPEDEF in a way only MSVC accepts. Plugins off: no DLL
    # is looked for at run time. CPU dispatch is cut to SSE4.1 and AVX2 (over the SSE3
    # baseline) to save build time.
    local off=(1394 VTK CUDA EIGEN FFMPEG GSTREAMER GTK IPP HALIDE VULKAN OPENVINO WEBNN
        JASPER OPENJPEG WEBP OPENEXR OPENGL OPENVX OPENNI OPENNI2 GDCM PVAPI ARAVIS QT
        WIN32UI TBB HPX OPENMP TIFF V4L XIMEA UEYE XINE CLP OPENCL DIRECTX OPENCL_D3D11_NV
        LIBREALSENSE VA VA_INTEL MFX GDAL GPHOTO2 LAPACK ITT PROTOBUF QUIRC TENGINE ONNX
        TIMVX ADE CAROTENE CPUFEATURES MSMF_DXVA)
    local bundled=(ZLIB TIFF OPENJPEG JASPER JPEG PNG OPENEXR WEBP TBB IPP_IW ITT PROTOBUF)
    local args=() name
    for name in "${off[@]}"; do args+=("-DWITH_$name=OFF"); done
    for name in "${bundled[@]}"; do args+=("-DBUILD_$name=OFF"); done
    cmake_project opencv OpenCV "$src/opencv" "${toolchain_args[@]}" \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=ON -DBUILD_LIST=core,imgproc,imgcodecs,videoio,img_hash \
        -DOPENCV_EXTRA_MODULES_PATH="$src/opencv/contrib/modules" \
        -DWITH_PNG=ON -DWITH_JPEG=ON -DWITH_MSMF=OFF -DWITH_DSHOW=ON \
        -DWITH_PTHREADS_PF=ON -DHAVE_PTHREAD=1 -DVIDEOIO_ENABLE_PLUGINS=OFF \
        -DCPU_BASELINE=SSE3 "-DCPU_DISPATCH=SSE4_1;AVX2" \
        -DENABLE_PRECOMPILED_HEADERS=OFF -DOPENCV_GENERATE_PKGCONFIG=OFF \
        -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF \
        -DBUILD_opencv_apps=OFF -DBUILD_JAVA=OFF -DBUILD_opencv_python2=OFF \
        -DBUILD_opencv_python3=OFF -DBUILD_opencv_js=OFF -DBUILD_PACKAGE=OFF \
        -DBUILD_opencv_world=OFF "${args[@]}" "${image_args[@]}"
    # The face detection cascades belong to objdetect, which is not built.
    rm -rf "$prefix/share/opencv4/haarcascades" "$prefix/share/opencv4/lbpcascades"
    rmdir --ignore-fail-on-non-empty "$prefix/share/opencv4"
}

# The project's mingw-w64 toolchain with the C++ runtime as DLLs, copied whole:
# the prefix outlives the clone it was built from.
write_toolchain() {
    {
        echo "# Written by scripts/windows-deps.sh from the project's cmake/mingw-w64-posix.cmake."
        echo "set(VANTREL_MINGW_SHARED_RUNTIME ON)"
        cat "$toolchain_source"
    } >"$prefix/mingw-w64-toolchain.cmake"
}

write_toolchain_paths() {
    local runtime=() dll path
    for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
        path=$("$cxx" -print-file-name="$dll")
        [[ -f $path ]] || die "the compiler does not know where $dll is"
        runtime+=("$(realpath "$path")")
    done
    local modules
    modules=$(IFS=';'; echo "${qt_modules[*]}")
    cat >"$prefix/toolchain-paths.cmake" <<EOF
# Written by scripts/windows-deps.sh: where the Windows libraries are. Load it as an
# initial cache (-C) when configuring Vantrel for Windows with Qt's toolchain:
#   cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \\
#     -DCMAKE_TOOLCHAIN_FILE=<prefix>/lib/cmake/Qt6/qt.toolchain.cmake \\
#     -C <prefix>/toolchain-paths.cmake
# qt.toolchain.cmake loads <prefix>/mingw-w64-toolchain.cmake, or the toolchain named
# by -DQT_CHAINLOAD_TOOLCHAIN_FILE=<file>. The program should not link the C++ runtime
# with -static: the DLLs here use libstdc++-6.dll, and two runtimes in one process
# keep two sets of its state.
set(VANTREL_WINDOWS_DEPS_PREFIX "$prefix" CACHE PATH "Prefix of Vantrel's Windows libraries")
set(CMAKE_PREFIX_PATH "$prefix" CACHE PATH "")
set(Qt6_DIR "$prefix/lib/cmake/Qt6" CACHE PATH "")
set(OpenCV_DIR "$prefix/lib/cmake/opencv4" CACHE PATH "")
set(QT_HOST_PATH "/usr" CACHE PATH "")
# Qt modules built here.
set(VANTREL_WINDOWS_QT_MODULES "$modules" CACHE STRING "")
# Beside the program: these DLLs, the prefix's bin/*.dll, and from its plugins/ the
# folders platforms/ (qwindows.dll), styles/ (qwindowsvistastyle.dll), imageformats/.
set(VANTREL_WINDOWS_DLL_DIR "$prefix/bin" CACHE PATH "")
set(VANTREL_WINDOWS_PLUGIN_DIR "$prefix/plugins" CACHE PATH "")
set(VANTREL_MINGW_RUNTIME_DLLS "$(IFS=';'; echo "${runtime[*]}")" CACHE STRING "")
EOF
}

finish() {
    cp "$key_dir/versions.txt" "$prefix/windows-deps-versions.txt"
    write_toolchain_paths
    # No CMake file installed may point into the folders that are about to go. (qmake's
    # .prl and .pri files do, harmlessly: Vantrel is not built with qmake.)
    local stray
    stray=$(grep -rl --include='*.cmake' -e "$build" -e "$src" "$prefix" | head -n 5 || true)
    [[ -z $stray ]] || die "installed files refer to the build folders: $stray"
}

main() {
    say "[1/8] build packages"
    install_packages

    say "[2/8] source packages"
    fetch_sources
    local material key
    material=$(key_material)
    key=$(sha256sum <<<"$material" | cut -c1-16)
    key_dir=$cache/$key
    prefix=$key_dir/prefix
    if [[ -e $key_dir/complete ]]; then
        say "already built"
        echo "$prefix"
        return 0
    fi

    mkdir -p "$key_dir"
    # One run per build folder at a time.
    exec 9>"$key_dir/lock"
    flock -n 9 || die "another run is building in $key_dir"
    printf '%s\n' "$material" >"$key_dir/versions.txt"
    build=$key_dir/build
    src=$key_dir/src
    stamps=$key_dir/stamps
    logs=$key_dir/logs
    static=$build/static
    mkdir -p "$prefix" "$build" "$src" "$stamps" "$logs"
    # A project that takes a relative install path as one below the working folder
    # then writes into the cache, not into the clone the script was started from.
    cd "$key_dir"
    # ccache sees paths below the cache as relative ones, so a build under another key
    # (a changed script) reuses the compiles of one before; and it caches Qt's
    # compiles with precompiled headers only when told to look past their defines and
    # time macros.
    export CCACHE_BASEDIR=$cache
    export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros
    say "building in $key_dir:"
    sed 's/^/windows-deps:   /' "$key_dir/versions.txt" | grep -v '  [0-9a-f]\{64\} '
    write_toolchain
    toolchain_args=(-DCMAKE_TOOLCHAIN_FILE="$prefix/mingw-w64-toolchain.cmake")
    zlib_args=(-DZLIB_INCLUDE_DIR="$sysroot/include" -DZLIB_LIBRARY="$sysroot/lib/libz.a")
    image_args=("${zlib_args[@]}"
        -DPNG_PNG_INCLUDE_DIR="$static/include" -DPNG_LIBRARY="$static/lib/libpng16.a"
        -DJPEG_INCLUDE_DIR="$static/include" -DJPEG_LIBRARY="$static/lib/libjpeg.a")

    say "[3/8] unpacking"
    time unpack_all
    say "[4/8] libpng and libjpeg-turbo"
    time build_image_libraries
    say "[5/8] Qt"
    time build_qt
    say "[6/8] Qt modules of their own: ${qt_packages[*]:-none}"
    time build_qt_modules
    say "[7/8] OpenCV"
    time build_opencv
    say "[8/8] finishing"
    finish
    # The build folders and unpacked sources take about 1.7 GB; the downloaded
    # source packages stay in $sources for the next build.
    rm -rf "$build" "$src"
    date -u +%FT%TZ >"$key_dir/complete"
    say "done: $(du -sh "$prefix" | cut -f1) in the prefix"
    # Builds for other keys are left alone: another clone may still use them.
    local other
    for other in "$cache"/*/complete; do
        [[ $other == "$key_dir/complete" ]] || say "an older build, to remove when no clone needs it: $(dirname "$other")"
    done
    echo "$prefix"
}

# On one line, so bash has read the whole script before it runs it: a script edited
# (or updated by git) during the hour of a build must not run on from the new text.
main "$@"; exit
