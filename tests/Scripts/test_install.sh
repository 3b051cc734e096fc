#!/usr/bin/env bash
# Installs the build under a temporary prefix and checks the layout a desktop and the program
# itself rely on: the executable, its sound module, the menu entry, the icon in every size, and
# every resource the program reads where it looks for them (../share/tarnwhistle from the executable).
set -euo pipefail
build="$1"
source="$2"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

failed=0
expect() {
  if [ ! -f "$prefix/$1" ]; then
    echo "missing after install: $1" >&2
    failed=1
  fi
}

expect bin/tarnwhistle
[ -x "$prefix/bin/tarnwhistle" ] || { echo "bin/tarnwhistle is not executable" >&2; failed=1; }
expect share/applications/com.tarnwhistle.app.desktop
expect share/icons/hicolor/scalable/apps/com.tarnwhistle.app.svg
for size in 16 32 48 64 128 256; do
  expect "share/icons/hicolor/${size}x${size}/apps/com.tarnwhistle.app.png"
done
# The sound module, in the library folder where the program looks for it first (lib/tarnwhistle,
# or lib/<multiarch triplet>/tarnwhistle when the library folder is configured so).
module="$(cd "$prefix" && find lib* -path '*/tarnwhistle/tarnwhistle-sound.so' -print -quit 2>/dev/null || true)"
if [ -z "$module" ]; then
  echo "missing after install: the sound module lib*/tarnwhistle/tarnwhistle-sound.so" >&2
  failed=1
fi
# Every resource of the tree but the menu entry, under the same relative path.
while IFS= read -r -d '' file; do
  relative="${file#"$source/resources/"}"
  case "$relative" in
    *.desktop) ;;
    *) expect "share/tarnwhistle/$relative" ;;
  esac
done < <(find "$source/resources" -type f -print0)
# The menu entry starts the installed executable by its full path, with the redirect URL.
exec_line="$(grep '^Exec=' "$prefix/share/applications/com.tarnwhistle.app.desktop" || true)"
if [ "$exec_line" != "Exec=\"$prefix/bin/tarnwhistle\" %u" ]; then
  echo "unexpected $exec_line" >&2
  failed=1
fi
if [ -e "$prefix/share/tarnwhistle/com.tarnwhistle.app.desktop" ]; then
  echo "the menu entry belongs in share/applications only" >&2
  failed=1
fi
exit "$failed"
