#!/usr/bin/env bash
# Builds the installer of a Windows build with Debian's wixl (package wixl; msitools for msibuild),
# on Linux:
#   scripts/build-msi.sh <Windows build folder> [output file]
# The build folder is build-win64 or build-win32 after scripts/test-windows.sh: the width of its
# fiscal-bridge.exe chooses the installer's, x64 (the program and both printer hosts) or x86 (the
# 32-bit program and fiscal-printer-host32.exe), with install-actions.dll in either. The output
# defaults to fiscal-bridge-<version>-<x64|x86>.msi in the build folder; its path is printed.
#
# The version is the project's (CMakeLists.txt, major.minor) with the number of commits as the
# build number, 1.0.347 say (0 outside a git checkout), so that every build installs over the one
# before; FB_MSI_VERSION sets another (an upgrade test needs a newer one).
#
# The installer ships the programs stripped: their debug information goes to <file>.debug beside
# the build's own file, which stays as built, and the stripped copy names it (a debug link), so
# that a debugger given the build folder finds it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
project_version=$(sed -n 's/^project(fiscal_bridge VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
commits=$(git -C "$root" rev-list --count HEAD 2>/dev/null || echo 0)
version=${FB_MSI_VERSION:-$project_version.$commits}

[[ -f $build/fiscal-bridge.exe ]] || { echo "build-msi: no fiscal-bridge.exe in $build" >&2; exit 1; }
format_of() { x86_64-w64-mingw32-objdump -f "$1" | sed -n 's/.*file format //p'; }
case $(format_of "$build/fiscal-bridge.exe") in
  pei-x86-64) arch=x64 files=(fiscal-bridge.exe fiscal-printer-host32.exe fiscal-printer-host64.exe) ;;
  pei-i386) arch=x86 files=(fiscal-bridge.exe fiscal-printer-host32.exe) ;;
  *) echo "build-msi: $build/fiscal-bridge.exe is no Windows program" >&2; exit 1 ;;
esac
files+=(install-actions.dll)
for file in "${files[@]}"; do
  [[ -f $build/$file ]] || { echo "build-msi: no $file in $build" >&2; exit 1; }
done
out=${2:-$build/fiscal-bridge-$version-$arch.msi}
case $out in /*) ;; *) out=$PWD/$out ;; esac

# wixl takes its sources by relative names: the files gathered in a folder of their own.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/web"
for file in "${files[@]}"; do
  case $(format_of "$build/$file") in
    pei-x86-64) tools=x86_64-w64-mingw32 ;;
    *) tools=i686-w64-mingw32 ;;
  esac
  "$tools-objcopy" --only-keep-debug "$build/$file" "$build/$file.debug"
  "$tools-strip" --strip-debug --strip-unneeded -o "$stage/$file" "$build/$file"
  # The link is the debug file's name and checksum; objcopy looks for it by the given path.
  (cd "$build" && "$tools-objcopy" --add-gnu-debuglink="$file.debug" "$stage/$file")
done
cp "$root/web/index.html" "$root/web/fiscal-bridge.js" "$stage/web/"
cp "$root/packaging/windows/fiscal-bridge.wxs" "$stage/"
(cd "$stage" && wixl --arch "$arch" -D Arch="$arch" -D Version="$version" -o "$out" fiscal-bridge.wxs)

# Two attributes that wixl 0.101 leaves out, set in its tables here:
# - UpgradeVersion's IncludeMaximum: the row that replaces installed versions up to this one gets
#   its "maximum included" bit (0x200), so that another build of the same version replaces the
#   installed one instead of installing beside it;
# - CustomAction's Execute="rollback": RemoveNewFiles and RemoveNewService get their "in script"
#   and "rollback" bits (0x400, 0x100), so that they run in a failed installation's rollback, not
#   at once.
msiinfo export "$out" Upgrade | sed 's/\t256\t\tREPLACEDVERSIONS/\t768\t\tREPLACEDVERSIONS/' >"$stage/Upgrade.idt"
msiinfo export "$out" CustomAction | sed 's/^\(RemoveNew[A-Za-z]*\)\t2113\t/\1\t3393\t/' >"$stage/CustomAction.idt"
grep -q $'\t768\t\tREPLACEDVERSIONS' "$stage/Upgrade.idt" && [[ $(grep -c $'^RemoveNew[A-Za-z]*\t3393\t' "$stage/CustomAction.idt") == 2 ]] ||
  { echo "build-msi: wixl's Upgrade or CustomAction table is not as expected" >&2; exit 1; }
(cd "$stage" && msibuild "$out" -i Upgrade.idt -i CustomAction.idt)
echo "$out"
