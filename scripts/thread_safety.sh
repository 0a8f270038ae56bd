#!/usr/bin/env bash
# Clang's thread-safety analysis over the code that runs on several threads (platform, support,
# engine, player): every field marked GUARDED_BY must be touched only under its lock, every function
# marked REQUIRES only with it held. Any finding fails. Only the analysis is enabled; the compiler's
# other warnings are the regular builds' business.
set -euo pipefail
cd "$(dirname "$0")/.."
CXX=${CLANGXX:-clang++-14}
command -v "$CXX" >/dev/null || CXX=clang++
flags="-std=c++20 -fsyntax-only -Wno-everything -Wthread-safety -Wthread-safety-beta -Werror -Isrc"
flags+=" $(pkg-config --cflags-only-I libavcodec libavformat libavfilter libswscale libswresample sdl soundtouch)"
files=(src/platform/*.cpp src/support/*.cpp src/engine/*.cpp src/player/*.cpp)
if printf '%s\0' "${files[@]}" | xargs -0 -n 4 -P 2 "$CXX" $flags; then
  echo "thread-safety analysis: ${#files[@]} files clean"
else
  echo "thread-safety analysis: findings above" >&2
  exit 1
fi
