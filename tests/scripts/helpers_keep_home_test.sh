#!/usr/bin/env bash
# The test wrappers leave nothing in the user's home folder: the keyring daemon, the
# daemons its bus starts on demand and the window manager write only to folders of the
# run, removed when it ends. Runs each wrapper under an empty home of its own.
set -euo pipefail
scripts=${1:-$(cd "$(dirname "$0")/../../scripts" && pwd)}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# As a user's shell has it: no session of an outer wrapper, no runtime folder set.
clean=(env -u VELKORA_IN_KEYRING -u VELKORA_KEYRING_HOME -u VELKORA_KEYRING_AVAILABLE
  -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR -u XDG_CACHE_HOME -u XDG_DATA_HOME
  -u DISPLAY HOME="$home")
status=0
"${clean[@]}" "$scripts/with-keyring.sh" true >/dev/null 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  echo "with-keyring.sh failed ($status)" >&2
  exit 1
fi
"${clean[@]}" WITH_XVFB_WINDOW_MANAGER=1 "$scripts/with-xvfb.sh" true >/dev/null 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  echo "with-xvfb.sh failed ($status)" >&2
  exit 1
fi
left=$(cd "$home" && find . -mindepth 1)
if [ -n "$left" ]; then
  echo "left in the home folder:" >&2
  echo "$left" >&2
  exit 1
fi
