#!/usr/bin/env bash
# Runs a command against a private Xvfb server of its own (a free display
# number picked by the server), then stops the server. Used by the tests that
# show real windows; several can run at once.
#
# With WITH_XVFB_WINDOW_MANAGER=1 in the environment, a window manager (openbox)
# runs on the server too, for tests of what only a managed window does
# (minimizing, restoring, its frame); it is running before the command starts.
# WITH_XVFB_SCREEN sets the screen's size and depth (default 1280x1024x24).
set -euo pipefail
command -v Xvfb >/dev/null || { echo "with-xvfb: Xvfb is not installed (scripts/install-deps.sh)" >&2; exit 1; }
fifo_dir=$(mktemp -d)
mkfifo "$fifo_dir/display"
Xvfb -displayfd 3 -screen 0 "${WITH_XVFB_SCREEN:-1280x1024x24}" -nolisten tcp 3>"$fifo_dir/display" 2>"$fifo_dir/xvfb.log" &
xvfb_pid=$!
wm_pid=""
cleanup() {
  if [ -n "$wm_pid" ]; then kill "$wm_pid" 2>/dev/null || true; wait "$wm_pid" 2>/dev/null || true; fi
  kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; rm -rf "$fifo_dir"
}
trap cleanup EXIT
display=""
if ! read -r -t 20 display <"$fifo_dir/display" || [ -z "$display" ]; then
  echo "with-xvfb: Xvfb did not start:" >&2
  cat "$fifo_dir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"
export QT_QPA_PLATFORM=xcb
if [ "${WITH_XVFB_WINDOW_MANAGER:-0}" = 1 ]; then
  command -v openbox >/dev/null || { echo "with-xvfb: openbox is not installed (scripts/install-deps.sh)" >&2; exit 1; }
  # Its log goes to the cache folder; this run's own, not the user's.
  XDG_CACHE_HOME="$fifo_dir/cache" openbox --sm-disable >"$fifo_dir/wm.log" 2>&1 &
  wm_pid=$!
  # The manager is up once it has named its check window on the root.
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
  done
  if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
    echo "with-xvfb: openbox did not start:" >&2
    cat "$fifo_dir/wm.log" >&2
    exit 1
  fi
fi
status=0
"$@" || status=$?
exit $status
