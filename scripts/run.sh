#!/usr/bin/env bash
# Builds everything (release) and starts TesselDemo; extra arguments go to the program. Without a
# file named, it plays a generated sample clip.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display to show TesselDemo on (DISPLAY is not set). The media libraries as the pack binds them:"
  build/release/tools/vantor-libs
  echo "Start a display (for example: Xvfb :1 & export DISPLAY=:1) and run this command again."
  exit 1
fi
if [ $# -eq 0 ]; then
  exec build/release/TesselDemo build/release/media/h264_aac.mp4
fi
exec build/release/TesselDemo "$@"
