#!/usr/bin/env bash
# Builds and runs the whole suite: the debug build, then the install check of the debug build (the
# installed package, its headers and the examples built against it), then the same suite under
# ASan+UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
status=0
for preset in debug asan; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" || status=1
  if [ "$preset" = debug ]; then
    echo "=== install check (debug) ==="
    bash scripts/check_install.sh debug || status=1
  fi
done
exit $status
