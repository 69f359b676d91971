#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked keyring daemon,
# so secret-store tests talk to a real Secret Service.
set -euo pipefail
if [ -z "${VELKORA_IN_KEYRING:-}" ]; then
  export VELKORA_IN_KEYRING=1
  exec dbus-run-session -- "$0" "$@"
fi
keyring_home=$(mktemp -d)
export HOME_FOR_KEYRING="$keyring_home"
# A password on standard input creates and unlocks the login keyring without a
# prompt (an empty one creates none, and every write then fails).
eval "$(printf 'velkora-test' | XDG_DATA_HOME="$keyring_home" gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
XDG_DATA_HOME="$keyring_home" gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1 || true
export VELKORA_KEYRING_AVAILABLE=1
status=0
"$@" || status=$?
rm -rf "$keyring_home"
exit $status
