#!/usr/bin/env bash
# Builds and runs the whole suite: the debug build, then the install check of the debug build (the
# installed package, its headers and the examples built against it), then the same suite under
# ASan+UBSan, then the multi-threaded parts (engine, player, playback, logger, platform threads) under
# ThreadSanitizer, clang's thread-safety analysis of the annotated locks, and the short form of the
# reliability runs (scripts/stress.sh: lifecycle, control storm and network faults under ASan, the
# storm under TSan, each fuzz target for 60 s), which the plain suites leave out (label "stress").
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
status=0
for preset in debug asan; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -LE stress || status=1
  if [ "$preset" = debug ]; then
    echo "=== install check (debug) ==="
    bash scripts/check_install.sh debug || status=1
  fi
done

echo "=== tsan (threads of the engine, the player, the logger and the platform) ==="
tsan_targets=(vantor test_media unit_engine_queues_test unit_engine_sync_test integration_playback_audio_test unit_player_surface_test
  unit_player_libraries_test unit_player_window_events_test integration_playback_test unit_logger_test
  unit_logger_file_test unit_platform_thread_test unit_platform_sync_test unit_platform_main_thread_test integration_hooks_test)
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target "${tsan_targets[@]}"
ctest --preset tsan -R '^(Engine|Playback|AudioDevice|Hooks\.|Player|Logger|MainThreadTest|TThread|TEvent|TMutexObj|TCriticalSection)' \
  || status=1

echo "=== thread-safety analysis (clang) ==="
bash scripts/thread_safety.sh || status=1

echo "=== reliability runs (short form) ==="
bash scripts/stress.sh || status=1
exit $status
