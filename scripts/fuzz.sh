#!/usr/bin/env bash
# Runs one libFuzzer target of tests/fuzz for SECONDS (default 60):
#   bash scripts/fuzz.sh decoder_fuzzer|player_fuzzer [SECONDS]
# Built by the fuzz preset (clang, ASan, coverage). Seeds: the small generated media of any build that
# has them. The corpus grows in build/fuzz/corpus/TARGET; a crash or hang is saved under
# build/fuzz/artifacts/TARGET/ and replayed with: build/fuzz/tests/TARGET FILE
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh decoder_fuzzer|player_fuzzer [SECONDS]}
seconds=${2:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "$target"

# The fuzz build does not generate media of its own (its generator would run under ASan).
media=""
for preset in asan debug release tsan; do
  if [ -f "build/$preset/media/.stamp" ]; then media=build/$preset/media; break; fi
done
if [ -z "$media" ]; then
  cmake --preset debug >/dev/null
  cmake --build --preset debug --target test_media
  media=build/debug/media
fi
seeds=build/fuzz/seeds/$target corpus=build/fuzz/corpus/$target artifacts=build/fuzz/artifacts/$target
mkdir -p "$seeds" "$corpus" "$artifacts"
# Small seeds keep every execution short; the big clips add nothing the small ones lack.
find "$media" -maxdepth 1 -type f ! -name '.*' -size -300k -exec cp -u {} "$seeds/" \;

export SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1}
"build/fuzz/tests/$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=3072 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$corpus" "$seeds"
