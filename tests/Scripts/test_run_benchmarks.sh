#!/usr/bin/env bash
# The benchmark runner runs only benchmark executables, runs all of them even when one fails,
# and then fails itself.
set -uo pipefail
runner="$1"
folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$folder/bench_store_autogen"
printf '#!/bin/sh\necho ran >>"%s/log"\n' "$folder" >"$folder/bench_a"
printf '#!/bin/sh\nexit 3\n' >"$folder/bench_b"
printf '#!/bin/sh\necho ran >>"%s/log"\n' "$folder" >"$folder/bench_c"
printf 'not a program\n' >"$folder/bench_notes.txt"
chmod +x "$folder/bench_a" "$folder/bench_b" "$folder/bench_c"

"$runner" "$folder" >/dev/null 2>&1
status=$?
[ "$status" -ne 0 ] || fail "a failing benchmark left the runner successful"
[ "$status" -ne 126 ] || fail "the runner tried to run a folder"
[ "$(wc -l <"$folder/log")" -eq 2 ] || fail "not every benchmark ran after the failing one"

rm "$folder/bench_b" "$folder/log"
"$runner" "$folder" >/dev/null 2>&1 || fail "passing benchmarks made the runner fail"
[ "$(wc -l <"$folder/log")" -eq 2 ] || fail "the passing benchmarks did not all run"

empty="$folder/empty"
mkdir "$empty"
if "$runner" "$empty" >/dev/null 2>&1; then
  fail "a folder without benchmarks passed"
fi
echo PASS
