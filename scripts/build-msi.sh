#!/usr/bin/env bash
# Builds the installer of the 64-bit Windows program with Debian's wixl (package wixl), on Linux:
#   scripts/build-msi.sh <Windows build folder> [output file]
# The build folder holds fiscal-bridge.exe and both printer hosts (build-win64 after
# scripts/test-windows.sh); the output defaults to fiscal-bridge.msi in it. The version is the
# project's (CMakeLists.txt), or FB_MSI_VERSION, as an upgrade test needs a newer one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
out=${2:-$build/fiscal-bridge.msi}
version=${FB_MSI_VERSION:-$(sed -n 's/^project(fiscal_bridge VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")}
for file in fiscal-bridge.exe fiscal-printer-host32.exe fiscal-printer-host64.exe; do
  [[ -f $build/$file ]] || { echo "build-msi: no $file in $build" >&2; exit 1; }
done
# wixl takes its sources by relative names: the files gathered in a folder of their own.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/web"
cp "$build"/{fiscal-bridge.exe,fiscal-printer-host32.exe,fiscal-printer-host64.exe} "$stage/"
cp "$root/web/index.html" "$stage/web/"
cp "$root/packaging/windows/fiscal-bridge.wxs" "$stage/"
case $out in /*) ;; *) out=$PWD/$out ;; esac
(cd "$stage" && wixl --arch x64 -D Version="$version" -o "$out" fiscal-bridge.wxs)
echo "$out"
