#!/usr/bin/env bash
# Checks that every C++ file the repository tracks (src, tests, bench, fuzz) is formatted as
# .clang-format says, with Debian 12's clang-format (14). Names the files that are not and the
# command that formats them; changes nothing.
#   scripts/check-format.sh
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
# Each difference is one error line: "file:line:column: error: code should be clang-formatted".
report=$(clang-format --dry-run -Werror "${files[@]}" 2>&1) && exit 0
mapfile -t unformatted < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' \
  <<<"$report" | uniq)
if ((${#unformatted[@]} == 0)); then
  echo "$report" >&2  # clang-format failed for another reason
  exit 1
fi
echo "These files differ from .clang-format ($(grep -c 'code should be clang-formatted' <<<"$report") places):" >&2
printf '  %s\n' "${unformatted[@]}" >&2
echo "Format them with:" >&2
echo "  clang-format -i ${unformatted[*]}" >&2
exit 1
