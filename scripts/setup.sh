#!/usr/bin/env bash
# Installs every Debian package the build, the demo and the tests need, or
# with --demo only what the programs' build and the demo need.
# Idempotent: when every package is present it only checks and returns.
#   bash scripts/setup.sh [--demo]
set -euo pipefail

# The programs' build and the demo.
packages=(
  build-essential cmake pkg-config ninja-build
  libgtkmm-3.0-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  libssl-dev openssl nlohmann-json3-dev
  xvfb xauth x11-utils xdotool imagemagick
  dbus dbus-x11 at-spi2-core
  curl psmisc procps
  fonts-wqy-zenhei shared-mime-info adwaita-icon-theme hicolor-icon-theme
  dpkg-dev file binutils librsvg2-bin python3
)
# The tests, the benchmarks and the fuzz targets.
if [ "${1:-}" != --demo ]; then
  packages+=(
    libgtest-dev libgmock-dev googletest libbenchmark-dev surf openbox
    libatk-adaptor python3-pyatspi python3-gi gir1.2-atspi-2.0
    time osslsigncode gdb
    clang libclang-rt-14-dev llvm-14
    lintian desktop-file-utils appstream nginx
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  # Services that packages bring (nginx) are started by the tests on their own
  # ports, never by the package on port 80: a policy that refuses every start
  # stands while installing, unless the machine has one already.
  guard=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    guard=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$guard" >/dev/null
    $SUDO chmod 755 "$guard"
  fi
  status=0
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" || status=$?
  [ -z "$guard" ] || $SUDO rm -f "$guard"
  [ "$status" -eq 0 ] || exit "$status"
fi
echo "setup: all packages present"
