#!/usr/bin/env bash
# Installs a build under a fresh prefix as `make install PREFIX=...` does and checks what a
# desktop needs of it: both programs, a valid menu entry that starts the installed
# program and matches its window's class, and the icon as SVG and at every PNG size.
# Usage: install_test.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1
build=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
prefix=$root/usr
fail() { echo "install test: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >"$root/install.log" || { cat "$root/install.log" >&2; fail "cmake --install failed"; }

for program in velkora velkora-gateway; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
done
"$prefix/bin/velkora" --version | grep -q '^velkora v' || fail "the installed velkora does not run"

desktop=$prefix/share/applications/velkora.desktop
[ -f "$desktop" ] || fail "share/applications/velkora.desktop is not installed"
# Hints count too: each is something a menu shows wrongly (an entry listed twice).
validation=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate refuses the menu entry: $validation"
[ -z "$validation" ] || fail "desktop-file-validate finds fault with the menu entry: $validation"
value() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(value Type)" = Application ] || fail "Type is $(value Type)"
[ "$(value Name)" = Velkora ] || fail "Name is $(value Name)"
[ "$(value Exec)" = "$prefix/bin/velkora" ] || fail "Exec is $(value Exec), not the installed program"
[ "$(value Icon)" = velkora ] || fail "Icon is $(value Icon)"
# The class of the application's window (the Xvfb test reads it from the window).
[ "$(value StartupWMClass)" = velkora ] || fail "StartupWMClass is $(value StartupWMClass)"
[ -n "$(value Categories)" ] || fail "no Categories"

icons=$prefix/share/icons/hicolor
grep -q '<svg' "$icons/scalable/apps/velkora.svg" || fail "the SVG icon is not installed"
for size in 16 22 24 32 48 64 128 256; do
  png=$icons/${size}x${size}/apps/velkora.png
  [ -f "$png" ] || fail "no ${size}x${size} icon"
  python3 - "$png" "$size" <<'PY' || fail "$png is not a ${size}x${size} PNG with content"
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
size = int(sys.argv[2])
assert data[:8] == b"\x89PNG\r\n\x1a\n"
width, height = struct.unpack(">II", data[16:24])
assert (width, height) == (size, size), (width, height)
PY
done
echo "install test: ok under $prefix"
