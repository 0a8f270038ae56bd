#!/usr/bin/env bash
# Builds everything (release) and starts TesselDemo; extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
if [ -x build/release/TesselDemo ]; then
  exec build/release/TesselDemo "$@"
else
  exec build/release/tools/vantor-libs "$@"
fi
