#!/usr/bin/env bash
# Installs a build into a temporary prefix and uses it the way a host developer would:
#   1. the install tree holds what is listed (and nothing else, nothing that points into this
#      checkout or its build folder); the libraries carry their soname; the tools run from it;
#   2. every public header compiles on its own, without the media libraries', SDL's or Qt's headers
#      (the Qt adapter's headers are given Qt);
#   3. the examples build against the prefix (CMake package and pkg-config), and the thumbnailer
#      writes a picture of a freshly generated clip;
#   4. the headless example plays the clip to psEnd. VANTOR_SKIP_PLAYBACK_EXAMPLE=1 skips this step.
# Usage: scripts/check_install.sh [release|debug]   (default: release; the build is brought up to date)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
preset=${1:-release}
case "$preset" in
  release | debug) ;;
  *) echo "usage: $0 [release|debug]" >&2; exit 2 ;;
esac
build=$root/build/$preset
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
step() { echo "--- $*"; }

step "build ($preset)"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"

step "install into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
soversion=${version%.*}

# ---- 1. the install tree ---------------------------------------------------------------------------
step "install tree"
required=(
  bin/vantor-info bin/vantor-libs bin/vantor-frames bin/vantor-audio bin/vantor-play bin/TesselDemo
  "lib/libvantor.so" "lib/libvantor.so.$soversion" "lib/libvantor.so.$version"
  "lib/libvantor-qt.so" "lib/libvantor-qt.so.$soversion" "lib/libvantor-qt.so.$version"
  lib/cmake/Vantor/VantorConfig.cmake lib/cmake/Vantor/VantorConfigVersion.cmake
  lib/cmake/Vantor/VantorTargets.cmake lib/cmake/Vantor/VantorQtTargets.cmake
  lib/pkgconfig/vantor.pc lib/pkgconfig/vantor-qt.pc
  include/vantor/player/viz_player.h include/vantor/player/custom_player.h
  include/vantor/decoder/ff_decoder.h include/vantor/support/logger.h include/vantor/support/bitmap_png.h
  include/vantor/platform/main_thread.h include/vantor/platform/paths.h include/vantor/qt/qt_adapter.h
  include/vantor/qt/video_widget.h
  share/applications/vantor-tesseldemo.desktop share/icons/hicolor/scalable/apps/vantor-tesseldemo.svg
)
for f in "${required[@]}"; do
  [ -e "$prefix/$f" ] || fail "missing from the install tree: $f"
done
# Everything installed matches one of these; object files, archives, tests, build scripts do not.
allowed='^(bin/(vantor-[a-z]+|TesselDemo)|lib/libvantor(-qt)?\.so(\.[0-9.]+)?|lib/cmake/Vantor/Vantor[A-Za-z]*(-(debug|release))?\.cmake|lib/pkgconfig/vantor(-qt)?\.pc|include/vantor/(platform|loader|support|player|decoder|qt)/[a-z_]+\.h|share/applications/vantor-tesseldemo\.desktop|share/icons/hicolor/scalable/apps/vantor-tesseldemo\.svg)$'
while IFS= read -r f; do
  [[ "$f" =~ $allowed ]] || fail "not expected in the install tree: $f"
done < <(cd "$prefix" && find . -mindepth 1 \( -type f -o -type l \) | sed 's|^\./||' | sort)
# Text files must not point into this checkout (build or source folder); binaries may only through
# their run-time search path, which must be relative ($ORIGIN).
if leaks=$(grep -rIl -F "$root" "$prefix"); then
  fail "files that name $root: $leaks"
fi
for f in "$prefix"/bin/* "$prefix/lib/libvantor.so.$version" "$prefix/lib/libvantor-qt.so.$version"; do
  runpath=$(readelf -d "$f" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
  case "$runpath" in
    '' | '$ORIGIN'*) ;;
    *) fail "$(basename "$f") searches libraries in $runpath" ;;
  esac
  if [[ "$(readelf -d "$f")" == *"$root"* ]]; then fail "$(basename "$f") names $root"; fi
done
for lib in vantor vantor-qt; do
  soname=$(readelf -d "$prefix/lib/lib$lib.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$lib.so.$soversion" ] || fail "lib$lib.so.$version has soname '$soname', not lib$lib.so.$soversion"
  [ "$(readlink "$prefix/lib/lib$lib.so")" = "lib$lib.so.$soversion" ] || fail "lib$lib.so does not link to the soname"
done
# The tools run from the prefix alone (the media libraries come from the system).
if ! out=$("$prefix/bin/vantor-libs" 2>&1); then fail "installed vantor-libs failed: $out"; fi
out=$("$prefix/bin/vantor-info" --version 2>&1) || fail "installed vantor-info --version failed: $out"
[ "$out" = "vantor-info $version" ] || fail "installed vantor-info --version said '$out'"
desktop=$prefix/share/applications/vantor-tesseldemo.desktop
grep -qx 'Exec=TesselDemo %f' "$desktop" || fail "the desktop entry does not start TesselDemo with a file"
grep -qx 'Icon=vantor-tesseldemo' "$desktop" || fail "the desktop entry does not name the installed icon"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the desktop entry"
fi

# ---- 2. each public header on its own --------------------------------------------------------------
step "public headers, one at a time"
qt_flags=$(pkg-config --cflags Qt6Widgets)
foreign='/(libav[a-z]*|libsw[a-z]*|SDL|soundtouch|qt6|Qt[A-Za-z]*)/'
while IFS= read -r header; do
  flags=()
  [[ "$header" == vantor/qt/* ]] && read -ra flags <<<"$qt_flags"
  src=$work/header_check.cpp
  printf '#include <%s>\n' "$header" >"$src"
  if ! g++ -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include" "${flags[@]}" "$src"; then
    fail "$header does not compile on its own"
    continue
  fi
  deps=$(g++ -std=c++20 -M -I"$prefix/include" "${flags[@]}" "$src" | tr ' \\' '\n\n' | grep -v '^$' | tail -n +3)
  if [[ "$header" != vantor/qt/* ]] && bad=$(grep -E "$foreign" <<<"$deps"); then
    fail "$header pulls in $(head -1 <<<"$bad")"
  fi
  if bad=$(grep -F "$root" <<<"$deps"); then fail "$header reads $(head -1 <<<"$bad")"; fi
done < <(cd "$prefix/include" && find vantor -name '*.h' | sort)

# ---- 3. the examples against the prefix ------------------------------------------------------------
step "examples"
for dir in "$root"/examples/*/; do
  name=$(basename "$dir")
  if ! cmake -S "$dir" -B "$work/examples/$name" -DCMAKE_PREFIX_PATH="$prefix" \
       -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_BUILD_TYPE=Debug >"$work/$name.log" 2>&1 ||
     ! cmake --build "$work/examples/$name" >>"$work/$name.log" 2>&1; then
    cat "$work/$name.log" >&2
    fail "example $name does not build against the prefix"
    continue
  fi
  if [[ "$(ldd "$work/examples/$name/$name")" != *"=> $prefix/lib/libvantor.so.$soversion "* ]]; then
    fail "example $name does not load libvantor from the prefix"
  fi
done
# The same program through pkg-config.
pc_thumbnailer=$work/thumbnailer-pc
read -ra pc_flags <<<"$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs vantor)"
g++ -std=c++20 "$root/examples/thumbnailer/main.cpp" -o "$pc_thumbnailer" "${pc_flags[@]}" \
  -Wl,-rpath,"$prefix/lib" || fail "the thumbnailer does not build with pkg-config's flags for vantor"

clip=$work/media/mpeg4_mp2.avi
"$build/tools/vantor-make-media" "$work/media" mpeg4_mp2.avi >/dev/null || fail "could not generate $clip"
png_size() {  # width and height from a PNG file's header chunk
  od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216 + $2*65536 + $3*256 + $4 "x" $5*16777216 + $6*65536 + $7*256 + $8 }'
}
for thumbnailer in "$work/examples/thumbnailer/thumbnailer" "$pc_thumbnailer"; do
  [ -x "$thumbnailer" ] || continue
  out=$work/thumb.png
  rm -f "$out"
  if ! "$thumbnailer" "$clip" "$out" 2 >/dev/null; then
    fail "$thumbnailer could not make a picture of $clip"
  elif [ "$(head -c 8 "$out" | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]; then
    fail "$thumbnailer did not write a PNG file"
  elif [ "$(png_size "$out")" != 320x240 ]; then
    fail "$thumbnailer wrote a $(png_size "$out") picture of a 320x240 clip"
  fi
done
# A clip whose display matrix turns it a quarter: the thumbnail is written as it is shown.
rotated=$work/media/rotated_90.mp4
"$build/tools/vantor-make-media" "$work/media" rotated_90.mp4 >/dev/null || fail "could not generate $rotated"
if [ -x "$work/examples/thumbnailer/thumbnailer" ]; then
  rm -f "$work/thumb.png"
  if ! "$work/examples/thumbnailer/thumbnailer" "$rotated" "$work/thumb.png" 0.5 >/dev/null; then
    fail "the thumbnailer could not make a picture of $rotated"
  elif [ "$(png_size "$work/thumb.png")" != 240x320 ]; then
    fail "the thumbnailer wrote a $(png_size "$work/thumb.png") picture of a 320x240 clip turned a quarter"
  fi
fi
if msg=$("$work/examples/thumbnailer/thumbnailer" "$work/media/missing.avi" "$work/none.png" 2>&1); then
  fail "the thumbnailer succeeded on a missing file"
elif [[ "$msg" != "thumbnailer: $work/media/missing.avi: "* ]]; then
  fail "the thumbnailer's failure text is '$msg'"
fi

# The guide and the README show only code that the examples hold (and so code that this check
# compiles).
step "guide snippets"
if ! perl -e '
  local $/;
  my $examples = "";
  for my $f (glob("examples/*/*")) { open(my $h, "<", $f) or die; $examples .= <$h>; }
  my $guide = "";
  for my $f ("docs/guide.md", "README.md") { open(my $g, "<", $f) or die; $guide .= <$g>; }
  my $bad = 0;
  while ($guide =~ /^```[a-z]*\n(.*?)^```$/msg) {
    next if index($examples, $1) >= 0;
    print STDERR "not in any example:\n$1"; $bad = 1;
  }
  exit $bad;'; then
  fail "docs/guide.md or README.md shows code that is not in examples/"
fi

# ---- 4. playback through the installed pack --------------------------------------------------------
step "headless example plays the clip"
if [ "${VANTOR_SKIP_PLAYBACK_EXAMPLE:-0}" = 1 ]; then
  echo "SKIPPED (VANTOR_SKIP_PLAYBACK_EXAMPLE=1)"
else
  log=$work/headless.log
  if ! SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy timeout 120 \
      "$work/examples/headless_events/headless_events" "$clip" >"$log" 2>&1; then
    cat "$log" >&2
    fail "the headless example did not play $clip to its end"
  elif ! grep -qx 'state: psEnd' "$log" || ! grep -q '^open: ' "$log" || ! grep -q '^position: ' "$log"; then
    cat "$log" >&2
    fail "the headless example ended without reporting the open, positions and psEnd"
  elif ! grep -qx 'open: duration [0-9]* us, 320x240' "$log"; then
    fail "the headless example did not give the clip's picture size: $(grep '^open: ' "$log")"
  fi
  # A failure is told once: the player logs it, and the example prints its log.
  missing=$work/media/missing.avi
  if SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy "$work/examples/headless_events/headless_events" "$missing" \
      >"$log" 2>&1; then
    fail "the headless example succeeded on a missing file"
  elif [ "$(grep -c "$missing" "$log")" != 1 ]; then
    cat "$log" >&2
    fail "the headless example did not tell the failure exactly once"
  fi
fi

if [ "$failures" -gt 0 ]; then
  echo "check_install: $failures failure(s)" >&2
  exit 1
fi
echo "check_install: the $preset install tree and its examples are fine"
