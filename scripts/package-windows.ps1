# Builds Vantrel on Windows and packs it, with the Qt and OpenCV libraries it
# needs, into a zip that runs on a Windows machine without Qt or OpenCV:
#
#   powershell -ExecutionPolicy Bypass -File scripts\package-windows.ps1 -Vcpkg C:\vcpkg
#
# Run it in a "Developer PowerShell for VS 2022" (the compiler, CMake and Ninja
# on the PATH) after installing the libraries with vcpkg as README.md's
# "Building on Windows" says. Writes dist\Vantrel\ and dist\Vantrel-windows-x64.zip.
#
# This script has not been run: the project is built and tested on Linux only.
param(
    [Parameter(Mandatory = $true)][string]$Vcpkg,   # the vcpkg folder
    [string]$Triplet = "x64-windows",
    [string]$Windeployqt = ""                       # default: the one vcpkg built with Qt
)
$ErrorActionPreference = "Stop"

$root = Split-Path -Parent $PSScriptRoot
$build = Join-Path $root "build-windows"
$dist = Join-Path $root "dist"
$stage = Join-Path $dist "Vantrel"
if (-not $Windeployqt) {
    $Windeployqt = Join-Path $Vcpkg "installed\$Triplet\tools\Qt6\bin\windeployqt.exe"
}

function Invoke-Checked {
    & $args[0] $args[1..($args.Count - 1)]
    if ($LASTEXITCODE -ne 0) { throw "failed ($LASTEXITCODE): $args" }
}

# Release build with vcpkg's libraries. vcpkg copies the DLLs a program
# links (OpenCV's, Qt's) beside it in the build folder.
Invoke-Checked cmake -S $root -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release `
    "-DCMAKE_TOOLCHAIN_FILE=$Vcpkg\scripts\buildsystems\vcpkg.cmake" "-DVCPKG_TARGET_TRIPLET=$Triplet"
Invoke-Checked cmake --build $build

# The folder a user unpacks: the programs, the DLLs beside them, the help
# page where View Help looks for it, and the icon for the settings folder.
if (Test-Path $stage) { Remove-Item -Recurse -Force $stage }
New-Item -ItemType Directory -Force $stage | Out-Null
Copy-Item (Join-Path $build "src\vantrel.exe") $stage
Copy-Item (Join-Path $build "tools\vantrel-tool.exe") $stage
Copy-Item (Join-Path $build "src\*.dll") $stage
Copy-Item -Recurse (Join-Path $build "src\help") $stage
Copy-Item (Join-Path $root "resources\icon.ico") $stage

# Qt's plugins (the Windows platform plugin, styles, image formats) and any
# Qt library vcpkg did not copy.
Invoke-Checked $Windeployqt --release --no-translations --no-system-d3d-compiler --no-opengl-sw `
    (Join-Path $stage "vantrel.exe")

$zip = Join-Path $dist "Vantrel-windows-x64.zip"
if (Test-Path $zip) { Remove-Item -Force $zip }
Compress-Archive -Path $stage -DestinationPath $zip
Write-Host "Packed $zip"
