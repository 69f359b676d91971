#!/usr/bin/env bash
# Installs, with apt, only the Debian packages that are missing. Safe to run again.
#
# usage: scripts/install-deps.sh [build] [test] [bench]   (no argument: all three)
#   build  what building and running the programs needs (make run, make app, make demo)
#   test   what the tests need besides (make test)
#   bench  what the benchmarks need besides (make bench)
#
# Installing never leaves a system service running: a package's start-up of its
# service is refused while apt runs, and a service a package installed here enables
# for the next boot (nginx's) is disabled again.
set -euo pipefail

build_packages=(
  build-essential g++ cmake ninja-build pkg-config
  libboost1.81-dev libboost-json1.81-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev libicu-dev libsecret-1-dev
  qt6-base-dev qt6-charts-dev qt6-svg-dev libqt6opengl6-dev qt6-qpa-plugins libgl-dev fonts-dejavu-core
  libical-dev libsqlite3-dev libfasttext-dev
)
test_packages=(
  clang libclang-rt-dev clang-format
  libgtest-dev libgmock-dev googletest
  gnome-keyring dbus dbus-x11 libsecret-tools
  python3 python3-icalendar procps curl openssl fasttext
  xvfb xauth imagemagick locales x11-utils xdotool openbox trayer desktop-file-utils
)
# The load benchmarks drive programs the tests' support builds (the fake Bedrock),
# so GoogleTest is needed here too.
bench_packages=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3 procps curl wrk nginx-light linux-perf xvfb xauth
)
# Services that packages above start and enable on installation.
services=(nginx)

groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(build test bench)
packages=()
with_locales=false
for group in "${groups[@]}"; do
  case $group in
    build) packages+=("${build_packages[@]}") ;;
    test)
      packages+=("${test_packages[@]}")
      with_locales=true
      ;;
    bench) packages+=("${bench_packages[@]}") ;;
    *)
      echo "install-deps: unknown group \"$group\" (build, test or bench)" >&2
      exit 2
      ;;
  esac
done

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

# The locales the desktop tests pin (LANG/LC_ALL), generated when absent.
ensure_locales() {
  command -v localedef >/dev/null || return 0
  for name in en_US de_DE; do
    if ! locale -a 2>/dev/null | grep -qx "$name.utf8"; then
      $sudo localedef -i "$name" -f UTF-8 "$name.UTF-8"
    fi
  done
}
if $with_locales; then trap ensure_locales EXIT; fi

missing=()
for p in $(printf '%s\n' "${packages[@]}" | awk '!seen[$0]++'); do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

# Which of the services exist before: those are the user's, and stay as they are.
had_service=()
for service in "${services[@]}"; do
  if [ -e "/lib/systemd/system/$service.service" ] || [ -e "/etc/init.d/$service" ]; then
    had_service+=("$service")
  fi
done

# invoke-rc.d and deb-systemd-invoke ask /usr/sbin/policy-rc.d before they start a
# service; 101 means "not now". One already there is the administrator's and is kept.
policy=/usr/sbin/policy-rc.d
own_policy=false
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# Written by scripts/install-deps.sh while it installs; removed after.\nexit 101\n' |
    $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  own_policy=true
fi
remove_policy() { if $own_policy; then $sudo rm -f "$policy"; fi; }
trap 'remove_policy; if $with_locales; then ensure_locales; fi' EXIT

echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

# A service installed here is neither running nor started at the next boot.
for service in "${services[@]}"; do
  [[ " ${had_service[*]} " == *" $service "* ]] && continue
  if command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
    $sudo systemctl disable --now "$service" >/dev/null 2>&1 || true
  elif [ -x "/etc/init.d/$service" ]; then
    $sudo "/etc/init.d/$service" stop >/dev/null 2>&1 || true
    command -v update-rc.d >/dev/null && $sudo update-rc.d "$service" disable >/dev/null 2>&1 || true
  fi
done
