#!/usr/bin/env bash
# Makes dist/Vantrel-windows-x64.zip: vantrel.exe and vantrel-tool.exe for
# 64-bit Windows (scripts/build-windows.sh), every DLL they load that Windows
# does not have itself, the Qt plugins the program uses, the help page and the
# icon. The zip runs from any folder on a Windows with nothing else installed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build-windows.sh
prefix=$(scripts/windows-deps.sh | tail -n 1)

stage=dist/Vantrel
rm -rf "$stage" dist/Vantrel-windows-x64.zip
mkdir -p "$stage/platforms" "$stage/styles" "$stage/imageformats" "$stage/help"

cp build-windows/src/vantrel.exe build-windows/tools/vantrel-tool.exe "$stage/"
cp resources/help/index.html "$stage/help/"
cp resources/icon.ico "$stage/"
# Qt's plugins: the Windows platform, the native style, and the image formats
# the program reads beyond PNG (built into Qt Gui): the icon and JPEG.
cp "$prefix/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$prefix/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
cp "$prefix/plugins/imageformats/qico.dll" "$prefix/plugins/imageformats/qjpeg.dll" "$stage/imageformats/"

# Every DLL the programs and plugins import, found in the prefix or in the
# compiler's runtime folders, followed until nothing new comes; the ones not
# found are Windows' own (KERNEL32.dll, USER32.dll, ...).
objdump=x86_64-w64-mingw32-objdump
search=("$prefix/bin" "$prefix/lib")
for runtime in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    found=$(x86_64-w64-mingw32-g++-posix -print-file-name="$runtime")
    [[ $found == */* ]] && search+=("$(dirname "$found")")
done
search+=(/usr/x86_64-w64-mingw32/lib /usr/x86_64-w64-mingw32/bin)

pending=("$stage"/*.exe "$stage"/*/*.dll)
declare -A copied=()
while ((${#pending[@]} > 0)); do
    binary=${pending[0]}
    pending=("${pending[@]:1}")
    while read -r dll; do
        key=${dll,,}
        [[ -n ${copied[$key]:-} ]] && continue
        copied[$key]=1
        for dir in "${search[@]}"; do
            if [[ -f $dir/$dll ]]; then
                cp "$dir/$dll" "$stage/"
                pending+=("$stage/$dll")
                break
            fi
        done
    done < <("$objdump" -p "$binary" | sed -n 's/^\s*DLL Name: //p')
done

x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll

# Python's zipfile: no zip program needed, and the entries under Vantrel/.
python3 - "$stage" dist/Vantrel-windows-x64.zip <<'EOF'
import os, sys, zipfile
stage, out = sys.argv[1], sys.argv[2]
base = os.path.dirname(stage)
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for root, _, files in os.walk(stage):
        for name in sorted(files):
            path = os.path.join(root, name)
            z.write(path, os.path.relpath(path, base))
EOF
echo "package-windows: dist/Vantrel-windows-x64.zip ($(du -h dist/Vantrel-windows-x64.zip | cut -f1))"
