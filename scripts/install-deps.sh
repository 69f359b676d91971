#!/usr/bin/env bash
# Installs, with apt, only the Debian packages that are missing. Safe to run again.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config clang libclang-rt-dev
  libboost1.81-dev libboost-json1.81-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev libicu-dev
  libsecret-1-dev gnome-keyring dbus dbus-x11
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3 wrk nginx-light procps curl openssl
  qt6-base-dev qt6-charts-dev qt6-svg-dev libqt6opengl6-dev qt6-qpa-plugins libgl-dev fonts-dejavu-core
  xvfb xauth imagemagick locales x11-utils xdotool
  libical-dev python3-icalendar libsqlite3-dev libfasttext-dev fasttext
  linux-perf
)

# The locales the desktop tests pin (LANG/LC_ALL), generated when absent.
ensure_locales() {
  command -v localedef >/dev/null || return 0
  for name in en_US de_DE; do
    if ! locale -a 2>/dev/null | grep -qx "$name.utf8"; then
      local run=""
      if [ "$(id -u)" -ne 0 ]; then run="sudo"; fi
      $run localedef -i "$name" -f UTF-8 "$name.UTF-8"
    fi
  done
}
trap ensure_locales EXIT

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
