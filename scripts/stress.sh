#!/usr/bin/env bash
# The reliability runs of tests/stress and tests/fuzz.
#   short form (CI): lifecycle 50 cycles, control storm 500 steps and the network faults under
#                    ASan+LSan, the storm again under TSan, each fuzz target for 60 s; the lifecycle and
#                    the storms again with a host that paints the pictures (VANTOR_STRESS_VIDEO=host);
#   --long:          lifecycle 1000 cycles and storm 10,000 steps under ASan, storm 2,000 steps under
#                    TSan, each fuzz target for VANTOR_FUZZ_SECONDS (default 600).
# VANTOR_STRESS_SEED replays a storm (the seed is printed by every run and by the watchdog);
# VANTOR_STRESS_STACKS=1 has the watchdog print every thread's stack (gdb) before it ends a hung run.
set -euo pipefail
cd "$(dirname "$0")/.."
long=0
[ "${1:-}" = "--long" ] && long=1
if [ $long = 1 ]; then
  cycles=1000 steps=10000 tsan_steps=2000 fuzz_seconds=${VANTOR_FUZZ_SECONDS:-600}
else
  cycles=50 steps=500 tsan_steps=500 fuzz_seconds=60
  # CI replays one known sequence so that its verdict is the code's, not the draw's; the long form
  # draws a new one each run (and prints it).
  export VANTOR_STRESS_SEED=${VANTOR_STRESS_SEED:-2927828113}
fi
export SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy
status=0
run() {
  local label=$1
  shift
  echo "--- $label"
  local t0=$SECONDS
  if "$@"; then echo "--- $label: passed in $((SECONDS - t0)) s"; else echo "--- $label: FAILED"; status=1; fi
}

echo "=== asan: lifecycle, control storm, network faults ==="
cmake --preset asan >/dev/null
cmake --build --preset asan --target vantor test_media stress_lifecycle_test stress_storm_test stress_network_faults_test
run "lifecycle ($cycles cycles, asan)" env VANTOR_STRESS_CYCLES=$cycles build/asan/tests/stress_lifecycle_test
run "control storm ($steps steps, asan)" env VANTOR_STRESS_STEPS=$steps build/asan/tests/stress_storm_test
run "network faults (asan)" build/asan/tests/stress_network_faults_test

echo "=== asan: lifecycle and control storm with a host that paints the pictures (vdHost) ==="
run "lifecycle ($cycles cycles, host painting, asan)" env VANTOR_STRESS_VIDEO=host VANTOR_STRESS_CYCLES=$cycles \
  build/asan/tests/stress_lifecycle_test
run "control storm ($steps steps, host painting, asan)" env VANTOR_STRESS_VIDEO=host VANTOR_STRESS_STEPS=$steps \
  build/asan/tests/stress_storm_test

echo "=== tsan: control storm ==="
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target vantor test_media stress_storm_test
run "control storm ($tsan_steps steps, tsan)" env VANTOR_STRESS_STEPS=$tsan_steps \
  TSAN_OPTIONS="suppressions=$PWD/tests/tsan_qt.supp:second_deadlock_stack=1:halt_on_error=1" \
  build/tsan/tests/stress_storm_test
run "control storm ($tsan_steps steps, host painting, tsan)" env VANTOR_STRESS_VIDEO=host VANTOR_STRESS_STEPS=$tsan_steps \
  TSAN_OPTIONS="suppressions=$PWD/tests/tsan_qt.supp:second_deadlock_stack=1:halt_on_error=1" \
  build/tsan/tests/stress_storm_test

echo "=== fuzz (clang, libFuzzer, ASan) ==="
for target in decoder_fuzzer player_fuzzer; do
  run "$target ($fuzz_seconds s)" bash scripts/fuzz.sh $target $fuzz_seconds
done
exit $status
