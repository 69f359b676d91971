#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked keyring daemon,
# so secret-store tests talk to a real Secret Service.
set -euo pipefail
#
# Everything the session makes stays in one temporary folder, removed at the end: the
# daemons' sockets go to its runtime folder (without XDG_RUNTIME_DIR, ~/.cache/keyring-*,
# left behind when the session ends), their keyrings to its keyrings folder.
if [ -z "${VELKORA_IN_KEYRING:-}" ]; then
  export VELKORA_IN_KEYRING=1
  session_home=$(mktemp -d)
  # Every process of the session carries this variable, daemons the bus started included.
  session_mark="VELKORA_KEYRING_HOME=$session_home/keyrings"
  session_processes() {
    grep -lszFx "$session_mark" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 || true
  }
  # The daemons leave by themselves once the bus has gone; the folder is removed when
  # they have, so that none writes into it afterwards. One still there after 5 s is ended.
  cleanup() {
    for _ in $(seq 50); do
      [ -n "$(session_processes)" ] || break
      sleep 0.1
    done
    local left
    left=$(session_processes)
    if [ -n "$left" ]; then
      kill $left 2>/dev/null || true
      sleep 0.2
    fi
    rm -rf "$session_home" || true
  }
  trap cleanup EXIT
  mkdir -m 700 "$session_home/runtime"
  status=0
  env XDG_RUNTIME_DIR="$session_home/runtime" "$session_mark" \
    dbus-run-session -- "$0" "$@" || status=$?
  exit $status
fi
keyring_home=$VELKORA_KEYRING_HOME
mkdir -p "$keyring_home"
# A daemon the bus starts on demand keeps its keyrings with ours, not in ~/.local/share.
dbus-send --session --type=method_call --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.UpdateActivationEnvironment \
  "dict:string:string:XDG_DATA_HOME,$keyring_home" >/dev/null
# A password on standard input creates and unlocks the login keyring without a
# prompt (an empty one creates none, and every write then fails). The daemon now
# and then comes up without it, so wait for the collection and start it again
# (replacing the first) until it is there.
login_ready() {
  dbus-send --session --print-reply --dest=org.freedesktop.secrets \
    /org/freedesktop/secrets/collection/login org.freedesktop.DBus.Properties.Get \
    string:org.freedesktop.Secret.Collection string:Locked >/dev/null 2>&1
}
replace=""
ready=""
for _ in 1 2 3 4 5; do
  eval "$(printf 'velkora-test' | XDG_DATA_HOME="$keyring_home" gnome-keyring-daemon $replace --unlock --components=secrets 2>/dev/null)"
  for _ in $(seq 20); do
    if login_ready; then
      ready=1
      break 2
    fi
    sleep 0.1
  done
  replace="--replace"
done
status=0
if [ -n "$ready" ]; then
  export VELKORA_KEYRING_AVAILABLE=1
  "$@" || status=$?
else
  # The command still runs (its keyring tests skip themselves), but the run
  # fails: a pass without them would claim what was never tested.
  echo "with-keyring.sh: the keyring daemon did not start (no unlocked login collection" \
       "after 5 attempts); keyring tests are skipped and this run fails" >&2
  "$@" || status=$?
  [ "$status" -ne 0 ] || status=1
fi
exit $status
