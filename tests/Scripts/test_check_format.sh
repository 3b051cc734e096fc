#!/usr/bin/env bash
# The layout check names every file that differs from .clang-format, whatever its name, fails
# while one does, and passes once all are formatted; a file clang-format cannot read fails it too.
set -uo pipefail
script="$1"
style="$2"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$tree/scripts" "$tree/core" "$tree/app/Two words"
cp "$script" "$tree/scripts/check-format"
cp "$style" "$tree/.clang-format"
printf 'int formatted = 1;\n' >"$tree/core/Formatted.cpp"
printf 'int  spaced =1;\n' >"$tree/core/Spaced.cpp"
printf 'struct Wide {int a;};\n' >"$tree/app/Two words/Wide Header.h"
printf 'int  ignored =1;\n' >"$tree/core/notes.txt"
git -C "$tree" init -q
git -C "$tree" add -A

output="$("$tree/scripts/check-format" 2>&1)"
status=$?
[ "$status" -ne 0 ] || fail "unformatted files left the check successful"
grep -qx '  core/Spaced.cpp' <<<"$output" || fail "core/Spaced.cpp not named: $output"
grep -qx '  app/Two words/Wide Header.h' <<<"$output" || fail "a path with spaces not named whole: $output"
! grep -q 'Formatted.cpp' <<<"$output" || fail "a formatted file was named: $output"
! grep -q 'notes.txt' <<<"$output" || fail "a file that is not C++ was checked: $output"
[ "$(grep -c '^  ' <<<"$output")" -eq 2 ] || fail "each file should be named once: $output"

# Files git does not track are not the tree's.
git -C "$tree" rm -q --cached "core/Spaced.cpp" "app/Two words/Wide Header.h"
"$tree/scripts/check-format" >/dev/null 2>&1 || fail "untracked files were checked"
git -C "$tree" add -A

clang-format -i "$tree/core/Spaced.cpp" "$tree/app/Two words/Wide Header.h"
"$tree/scripts/check-format" >/dev/null 2>&1 || fail "a formatted tree failed the check"

# A file clang-format cannot read is a failure, not a pass.
chmod 000 "$tree/core/Formatted.cpp"
if [ "$(id -u)" -ne 0 ]; then
  "$tree/scripts/check-format" >/dev/null 2>&1 && fail "an unreadable file passed the check"
fi
rm -f "$tree/core/Formatted.cpp"
"$tree/scripts/check-format" >/dev/null 2>&1 && fail "a missing tracked file passed the check"
exit 0
