#!/usr/bin/env bash
# Builds the Windows programs with mingw-w64 (32-bit in build-win32, 64-bit in build-win64) and
# tests them under wine: the unit tests of each, the end-to-end check (scripts/windows-e2e.sh) of
# the 32-bit program, and the installers (scripts/windows-msi-e2e.sh: the 64-bit one; the 32-bit
# one where wine's 32-bit loader runs, else only looked into). Installs what it needs first
# (scripts/setup-windows.sh), and OpenSSL for both targets (scripts/build-openssl-windows.sh: built
# once per machine and version, about 7 minutes for x86_64 and 4 for i686 on two cores, then taken
# from /var/cache/fiscal-bridge).
#
# The 32-bit programs need wine's 32-bit loader, which runs only where the kernel runs 32-bit Linux
# programs. Where it cannot, the 32-bit build is still built and its printer library's exports are
# checked, the 64-bit program takes the end-to-end check, and the 32-bit runs are reported as
# skipped (FB_REQUIRE_WIN32=1 makes that a failure). CI runs this after ./test.sh; on two cores a
# clean clone takes about 10 minutes with OpenSSL cached (both builds, the wine prefix, the tests),
# about 11 more on a machine that has not built OpenSSL yet, and a run on built folders about 2.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS
bash scripts/setup-windows.sh

wine64=/usr/lib/wine/wine64
wine32=/usr/lib/wine/wine
can32=0
if "$wine32" --version >/dev/null 2>&1; then can32=1; fi

# OpenSSL first, so that its time shows apart from the program's.
for arch in x86_64 i686; do
  echo "=== OpenSSL for $arch"
  bash scripts/build-openssl-windows.sh "$arch" >/dev/null
done
openssl_built=$SECONDS

jobs=$(nproc)
for arch in i686:build-win32 x86_64:build-win64; do
  echo "=== build ${arch#*:} (${arch%%:*})"
  cmake -S . -B "${arch#*:}" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-mingw-${arch%%:*}.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFB_WITH_TLS=ON >/dev/null  # also over an older cache
  targets=()
  if [[ ${arch%%:*} == i686 ]] && ((!can32)); then
    # Nothing 32-bit can run here: the program and the libraries whose exports are checked.
    targets=(--target fiscal-bridge fiscal-printer-host fiscal-printer-sim printer_record install-actions)
  fi
  cmake --build "${arch#*:}" -j"$jobs" "${targets[@]}"
done
built=$SECONDS

# The printer libraries as vendors ship them: their three exports without stdcall decoration.
for lib in build-win32/testlibs/libprinter_record.dll build-win32/libfiscal-printer-sim.dll; do
  exports=$(i686-w64-mingw32-objdump -p "$lib" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p')
  for name in InitComm WriteCommand CloseComm; do
    if ! grep -qE "\] $name\$" <<<"$exports"; then
      echo "FAIL: $lib does not export $name undecorated:"; echo "$exports"; exit 1
    fi
  done
done
echo "ok:   32-bit printer libraries export InitComm, WriteCommand, CloseComm undecorated"

# Both programs and the 32-bit printer host stand alone, OpenSSL linked in: their width's PE image,
# importing system DLLs only.
system_dlls=$'KERNEL32.dll\nmsvcrt.dll\nUSER32.dll\nADVAPI32.dll\nntdll.dll\nole32.dll\nWS2_32.dll\nCRYPT32.dll\nbcrypt.dll\nMSWSOCK.dll'
for image in build-win32/fiscal-bridge.exe:PE32:pei-i386 build-win64/fiscal-bridge.exe:PE32+:pei-x86-64 \
  build-win32/fiscal-printer-host32.exe:PE32:pei-i386 build-win64/fiscal-printer-host32.exe:PE32:pei-i386; do
  IFS=: read -r program magic format <<<"$image"
  header=$(x86_64-w64-mingw32-objdump -p "$program")
  if ! grep -q "^Magic.*($magic)" <<<"$header" || ! grep -q "file format $format\$" <<<"$header"; then
    echo "FAIL: $program is no $magic image:"; head -20 <<<"$header"; exit 1
  fi
  imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$header" | sort -fu | tr '\n' ' ')
  for dll in $imports; do
    if ! grep -qix "$dll" <<<"$system_dlls"; then
      echo "FAIL: $program imports $dll, which is no system DLL (imports: $imports)"; exit 1
    fi
  done
  echo "ok:   $program is a $magic image importing only system DLLs ($imports)"
done

# One wine prefix for both programs, under the build folders; the first start creates it.
export WINEPREFIX="$root/build-win64/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "=== wineboot (first start of the prefix)"
  if ((can32)); then wine wineboot -i; else "$wine64" wineboot -i; fi
  wineserver -w || true
fi
booted=$SECONDS

status=0
run_unit_tests() { # build-folder loader
  echo "=== unit tests under wine: $1"
  local test
  for test in "$1"/test_*.exe; do
    echo "--- $(basename "$test")"
    # A crash in a thread can end the program with code 0 under wine (its debugger reports and
    # quits), so a run counts only with GoogleTest's closing line and no failure after it.
    local output
    output=$(cd "$1" && "$2" "$(basename "$test")" --gtest_brief=1 2>&1) || status=1
    echo "$output"
    if ! grep -q '^\[  PASSED  \]' <<<"$output" || grep -q '^\[  FAILED  \]\|^wine: Unhandled' <<<"$output"; then
      echo "FAIL: $(basename "$test") did not finish with every test passed"
      status=1
    fi
  done
}
run_unit_tests build-win64 "$wine64"
if ((can32)); then
  run_unit_tests build-win32 "$wine32"
  bash scripts/windows-e2e.sh build-win32 "$wine32" || status=1
else
  echo "SKIPPED: the 32-bit programs under wine: this machine does not run 32-bit Linux programs"
  echo "         (wine's 32-bit loader $wine32 cannot start); the 64-bit program takes the"
  echo "         end-to-end check instead."
  bash scripts/windows-e2e.sh build-win64 "$wine64" || status=1
  if [[ ${FB_REQUIRE_WIN32:-0} == 1 ]]; then status=1; fi
fi
# The installers, built with wixl: the 64-bit one under wine64; the 32-bit one looked into (its
# summary, its files and their images) and, where wine's 32-bit loader runs, installed too.
bash scripts/windows-msi-e2e.sh build-win64 || status=1
echo "=== the 32-bit installer"
msi32=$(bash scripts/build-msi.sh build-win32)
inspect=$(mktemp -d)
msi_ok=1
template=$(msiinfo suminfo "$msi32" | sed -n 's/^Template: //p')
[[ $template == Intel\;* ]] || { echo "FAIL: $msi32's template is $template, not Intel"; msi_ok=0; }
files=$(msiinfo export "$msi32" File | tr -d '\r' | tail -n +4 | cut -f3 | sort | tr '\n' ' ')
[[ $files == "fiscal-bridge.exe fiscal-bridge.js fiscal-printer-host32.exe index.html " ]] ||
  { echo "FAIL: $msi32 installs $files"; msi_ok=0; }
(cd "$inspect" && msiextract "$msi32" >/dev/null)
for program in fiscal-bridge.exe fiscal-printer-host32.exe; do
  found=$(find "$inspect" -name "$program" | head -1)
  header=$(x86_64-w64-mingw32-objdump -p "$found" 2>&1)
  if ! grep -q '^Magic.*(PE32)' <<<"$header" || grep -q debug_info <<<"$(x86_64-w64-mingw32-objdump -h "$found")"; then
    echo "FAIL: $program in $msi32 is no stripped PE32 image"; msi_ok=0
  fi
done
rm -rf "$inspect"
if ((msi_ok)); then
  echo "ok:   $(basename "$msi32") ($(stat -c %s "$msi32") bytes): template $template, installs $files(stripped PE32 images)"
else
  status=1
fi
if ((can32)); then
  bash scripts/windows-msi-e2e.sh build-win32 "$wine32" || status=1
else
  echo "SKIPPED: the 32-bit installer under wine: wine's 32-bit loader does not run here"
fi
wineserver -k 2>/dev/null || true

echo "=== Windows: OpenSSL $((openssl_built - started)) s, build $((built - openssl_built)) s, wine start $((booted - built)) s," \
  "tests $((SECONDS - booted)) s, total $((SECONDS - started)) s"
exit "$status"
