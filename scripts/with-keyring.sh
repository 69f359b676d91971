#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked keyring daemon,
# so secret-store tests talk to a real Secret Service.
set -euo pipefail
if [ -z "${VELKORA_IN_KEYRING:-}" ]; then
  export VELKORA_IN_KEYRING=1
  exec dbus-run-session -- "$0" "$@"
fi
keyring_home=$(mktemp -d)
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
rm -rf "$keyring_home"
exit $status
