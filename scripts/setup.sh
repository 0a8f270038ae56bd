#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
set -euo pipefail
packages=(cmake g++ make pkg-config libgtest-dev libcli11-dev
  libavcodec-dev libavformat-dev libavdevice-dev libavutil-dev libavfilter-dev libswscale-dev libswresample-dev
  libsdl1.2-dev libsoundtouch-dev libx11-dev libxcb1-dev qt6-base-dev xvfb xauth imagemagick x11-utils xdotool
  fonts-dejavu-core  # Qt draws its captions with a system font; a bare install has none
  libass9 fontconfig  # text subtitles: libass is loaded at run time and finds the fonts through fontconfig
  qt6-wayland weston)  # the painted video widget on Wayland; its tests run under a headless weston
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
