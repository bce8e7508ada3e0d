#!/usr/bin/env bash
# Runs clang-tidy with .clang-tidy's checks over the program's own sources (src/), with the
# compile commands of a Linux build: its compile_commands.json, in which a unity build's entry for
# each target stands for the sources its unity file includes. Windows' sources (platform/win32,
# installer) are in no Linux build and are not checked. Prints every finding once and fails when
# there is any; needs no compiled files, only the build's configuration.
#   scripts/tidy.sh [build-folder]    (build: the default)
# Files at a time: the number of cores, or FB_TIDY_JOBS; at a lower priority (nice 10).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
database=${1:-build}/compile_commands.json
[[ -f $database ]] || { echo "tidy: no $database; configure that build first" >&2; exit 2; }
jobs=${FB_TIDY_JOBS:-$(nproc)}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One entry per source of src/.
{
  jq -c --arg src "$root/src/" '.[] | select(.file | startswith($src))' "$database"
  jq -c '.[] | select(.file | test("/Unity/unity_[0-9]+_cxx\\.cxx$"))' "$database" |
    while IFS= read -r entry; do
      unity=$(jq -r .file <<<"$entry")
      sed -n 's/^#include "\(.*\)"$/\1/p' "$unity" | { grep -F "$root/src/" || true; } |
        while IFS= read -r source; do
          jq -c --arg unity "$unity" --arg source "$source" \
            '.file = $source | .command = (.command | split($unity) | join($source))' <<<"$entry"
        done
    done
} | jq -s 'unique_by(.file)' >"$work/compile_commands.json"
jq -r '.[].file' "$work/compile_commands.json" >"$work/files"
count=$(wc -l <"$work/files")
((count > 0)) || { echo "tidy: $database lists no source of src/" >&2; exit 2; }

status=0
# -Wno-unknown-warning-option: g++'s own warning options in the commands are no finding.
nice -n 10 xargs -a "$work/files" -P "$jobs" -n 1 clang-tidy -p "$work" --quiet \
  --extra-arg=-Wno-unknown-warning-option >"$work/out" 2>"$work/err" || status=$?
# A header's finding comes once from every source that includes it: each is printed once, with its
# lines of context and notes.
awk '/^[^ ].*:[0-9]+:[0-9]+: (error|warning): /{ keep = !seen[$0]++ } keep' "$work/out" \
  >"$work/findings"
findings=$(grep -cE '^[^ ].*:[0-9]+:[0-9]+: (error|warning): ' "$work/findings" || true)
if ((findings > 0)); then
  cat "$work/findings"
  echo "tidy: $findings findings in the $count sources of src/ (.clang-tidy lists the checks)" >&2
  exit 1
fi
if ((status != 0)); then
  cat "$work/err" >&2
  echo "tidy: clang-tidy failed" >&2
  exit 1
fi
echo "tidy: no findings in the $count sources of src/"
