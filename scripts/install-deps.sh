#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Skips what is already present; uses sudo when not root.
set -euo pipefail

pkgs=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-multimedia-dev qt6-svg-dev
  qt6-webengine-dev libqt6webenginecore6-bin libqt6webengine6-data
  libgl-dev libxkbcommon-dev libx11-dev
  libgtest-dev libbenchmark-dev clang libclang-rt-14-dev
  xvfb xauth xdotool x11-utils imagemagick socat sox poppler-utils openbox
  fonts-dejavu-core python3 dbus-daemon at-spi2-core python3-pyatspi
  libmosquitto-dev mosquitto mosquitto-clients openssl
  dpkg-dev desktop-file-utils appstream lintian file man-db librsvg2-bin
)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
