#!/usr/bin/env bash
# The playback figures in one table, every ratio measured side by side in this run (absolute times on
# a shared machine are context only). Builds the release preset and the benchmark's clips (10 s of
# 1920x1080 30 fps and of 1280x720 25 fps H.264 + AAC, each as the generator makes it and as an x264
# encode with common settings leaves it). The targets are measured on the x264-style clips, the
# generator's are context rows. With mpv installed, a peer row plays the same file in the same X
# server. Never decides pass or fail.
#
#   bash bench/playback.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target vantor vantor-play test_media bench_media bench_bare_playback_loop \
  bench_playback_control bench_host_painting >/dev/null
b=build/release
hd=$b/media/bench_1080p30.mp4
sd=$b/media/bench_720p25.mp4
x264=$b/media/bench_x264_1080p30.mp4
x264sd=$b/media/bench_x264_720p25.mp4
play=$b/tools/vantor-play
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"; [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true' EXIT
export SDL_AUDIODRIVER=dummy

# cpu_of FILE: user+system seconds and peak RSS (KiB) written by /usr/bin/time into FILE (its last
# line: a command that failed gets a line of its own before it).
cpu_of() { tail -1 "$1" | awk '{printf "%.3f", $1 + $2}'; }
rss_of() { tail -1 "$1" | awk '{print $3}'; }
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" "$2" | tail -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

# Every CPU figure is the whole process's user+system time (start-up, library loading and all) per
# media second, from /usr/bin/time, for the bare loop and the player alike.
per_media_s() { awk -v c="$(cpu_of "$1")" 'BEGIN { printf "%.4f", c / 10 }'; }
display_of() { sed -n 's/.* display=\([0-9]*x[0-9]*\).*/\1/p' "$1" | tail -1; }
bare_at() {  # bare_at NAME FILE [WxH]: the bare loop, its picture converted as the display takes it
  /usr/bin/time -f "%U %S %M" -o "$tmp/$1.time" $b/bench/bench_bare_playback_loop "$2" ${3:-} > "$tmp/$1"
  per_media_s "$tmp/$1.time"
}

# play_runs TAG FILE: the player on FILE headless, headless without the rotation filter and in a
# window under Xvfb (when there is one), each with its bare loop at the size it showed the picture
# at. Results in $tmp/TAG.*; the CPU figures in $tmp/TAG.cpu as "name value" lines.
play_runs() {
  local tag=$1 file=$2
  # The player headless, in real time (SDL's dummy surface, the picture's size: no hardware overlay),
  # then the same without the rotation filter the video graph always holds.
  SDL_VIDEODRIVER=dummy /usr/bin/time -f "%U %S %M" -o "$tmp/$tag.headless.time" \
    "$play" --headless --stats "$file" > "$tmp/$tag.headless" 2>&1 || true
  SDL_VIDEODRIVER=dummy /usr/bin/time -f "%U %S %M" -o "$tmp/$tag.norotate.time" \
    "$play" --headless --stats --no-autorotate "$file" > "$tmp/$tag.norotate" 2>&1 || true
  {
    echo "headless $(per_media_s "$tmp/$tag.headless.time")"
    echo "norotate $(per_media_s "$tmp/$tag.norotate.time")"
    echo "headless_display $(display_of "$tmp/$tag.headless")"
    # The bare loop: demultiplex, decode both streams, convert pictures, as fast as it goes; once as
    # a hardware overlay would take them and once at the size the player showed them at.
    echo "bare_overlay $(bare_at "$tag.bare_overlay" "$file")"
    echo "bare_headless $(bare_at "$tag.bare_headless" "$file" "$(display_of "$tmp/$tag.headless")")"
  } > "$tmp/$tag.cpu"
  [ -n "${display:-}" ] || return 0
  DISPLAY=":$display" SDL_VIDEODRIVER=x11 /usr/bin/time -f "%U %S %M" -o "$tmp/$tag.window.time" \
    "$play" --audio-driver dummy --stats "$file" > "$tmp/$tag.window" 2>&1 || true
  grep -q "^stats " "$tmp/$tag.window" || { echo "the window run failed:" >&2; tail -5 "$tmp/$tag.window" >&2; }
  [ -s "$tmp/$tag.window.time" ] || return 0
  {
    echo "window $(per_media_s "$tmp/$tag.window.time")"
    echo "window_display $(display_of "$tmp/$tag.window")"
    echo "bare_window $(bare_at "$tag.bare_window" "$file" "$(display_of "$tmp/$tag.window")")"
  } >> "$tmp/$tag.cpu"
  # The peer player on the same file in the same server, when it is installed.
  if command -v mpv >/dev/null; then
    DISPLAY=":$display" /usr/bin/time -f "%U %S %M" -o "$tmp/$tag.mpv.time" \
      mpv --no-config --vo=x11 --ao=null --hwdec=no "$file" > /dev/null 2>&1 || true
    [ -s "$tmp/$tag.mpv.time" ] && echo "mpv $(per_media_s "$tmp/$tag.mpv.time")" >> "$tmp/$tag.cpu"
  fi
  return 0
}
cpu() { awk -v k="$2" '$1 == k { print $2 }' "$tmp/$1.cpu"; }
or_na() { [ -n "$1" ] && echo "$1" || echo n/a; }

# first_picture TAG FILE [window]: open to first picture, median of 10, with the open's steps of the
# median run.
first_picture() {
  local tag=$1 file=$2 i
  for i in $(seq 10); do
    if [ "${3:-}" = window ]; then
      DISPLAY=":$display" SDL_VIDEODRIVER=x11 "$play" --audio-driver dummy --stats --quit-after 0.5 "$file" 2>/dev/null
    else
      SDL_VIDEODRIVER=dummy "$play" --headless --stats --quit-after 0.5 "$file" 2>/dev/null
    fi | { grep '^stats ' || true; } | sed -n 's/.*first_picture_ms=\([^ ]*\)\(.*\)/\1\2/p'
  done | sort -n > "$tmp/$tag.first"
  sed -n 5p "$tmp/$tag.first" > "$tmp/$tag.first_median"
}
first_ms() { or_na "$(awk '{ print $1 }' "$tmp/$1.first_median")"; }
steps() { or_na "$(grep -o 'open_ms=.*' "$tmp/$1.first_median" | sed 's/_ms=/=/g')"; }

display=""
if command -v Xvfb >/dev/null; then
  # The server picks a free display and writes its number once it accepts connections.
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do grep -q . "$tmp/display" 2>/dev/null && break; sleep 0.1; done
  display=$(head -1 "$tmp/display")
fi

play_runs gen "$hd"
play_runs x264 "$x264"
first_picture gen720 "$sd"
first_picture x264_720 "$x264sd"
first_picture x264_1080 "$x264"
[ -n "$display" ] && first_picture x264_1080_window "$x264" window

# A host that paints the pictures itself (vdHost) and SDL's own window, the same program on the same
# x264-style clip in the same X server: CPU, latency from due time to the host's handler, pictures
# the host missed or got twice.
host_runs() {
  local mode
  : > "$tmp/paint.cpu"
  for mode in host window; do
    [ $mode = window ] && [ -z "$display" ] && continue
    DISPLAY=":${display:-0}" /usr/bin/time -f "%U %S %M" -o "$tmp/paint.$mode.time" \
      $b/bench/bench_host_painting "$x264" $mode > "$tmp/paint.$mode" 2>&1 || true
    [ -s "$tmp/paint.$mode.time" ] && echo "$mode $(per_media_s "$tmp/paint.$mode.time")" >> "$tmp/paint.cpu"
  done
  return 0
}
host_runs

# Seek with AWaitForSeekEnd (1080p) and Stop(true) while playing (720p).
# The same on the x264-style clip (2 s groups of pictures, 3 B-frames): key-frame and exact seeks to 20
# targets between key pictures, and what decoding one group of pictures costs.
SDL_VIDEODRIVER=dummy $b/bench/bench_playback_control "$hd" "$sd" "$x264" > "$tmp/control" 2>/dev/null || true
gop_ms=$(field median_ms <(grep gop_decode "$tmp/control"))
gop_limit=$(awk -v g="$gop_ms" 'BEGIN { if (g != "") printf "%.0f", g * 1.2; else print "n/a" }')

picq_mib=$(awk 'BEGIN { printf "%.1f", 3 * 1920 * 1080 * 1.5 / 1048576 }')
# cpu_rows TAG LABEL: the CPU and start rows of one clip's runs.
cpu_rows() {
  local t=$1 l=$2
  local bh bw
  bh=$(cpu "$t" bare_headless); bw=$(cpu "$t" bare_window)
  echo "| CPU s per media s, bare loop, $l, pictures as an overlay takes them | $(or_na "$(cpu "$t" bare_overlay)") | context |"
  echo "| CPU s per media s, bare loop, $l, pictures at the headless display size ($(or_na "$(cpu "$t" headless_display)")) | $(or_na "$bh") | reference |"
  echo "| CPU s per media s, vantor-play --headless, $l | $(or_na "$(cpu "$t" headless)") ($(ratio "$(cpu "$t" headless)" "$bh") x bare) | <= 1.15 x bare |"
  echo "| CPU s per media s, vantor-play --headless --no-autorotate, $l | $(or_na "$(cpu "$t" norotate)") ($(ratio "$(cpu "$t" norotate)" "$bh") x bare) | (the always-present rotation filter left out) |"
  echo "| CPU s per media s, bare loop, $l, pictures at the window's display size ($(or_na "$(cpu "$t" window_display)")) | $(or_na "$bw") | reference |"
  echo "| CPU s per media s, window under Xvfb, $l | $(or_na "$(cpu "$t" window)") ($(ratio "$(cpu "$t" window)" "$bw") x bare) | <= 1.15 x bare, and ahead of mpv |"
  if [ -n "$(cpu "$t" mpv)" ]; then
    echo "| CPU s per media s, mpv --vo=x11 in the same server, $l | $(cpu "$t" mpv) ($(ratio "$(cpu "$t" mpv)" "$bw") x bare; vantor-play uses $(ratio "$(cpu "$t" window)" "$(cpu "$t" mpv)") x mpv's CPU) | peer |"
  else
    echo "| CPU s per media s, mpv --vo=x11, $l | mpv not installed | peer |"
  fi
  local m
  for m in headless window; do
    echo "| pictures shown / dropped late / dropped early, $l $m | $(field shown "$tmp/$t.$m") / $(field drops_late "$tmp/$t.$m") / $(field drops_early "$tmp/$t.$m") | 0 late, 0 early |"
    echo "| A/V sync mean / max, $l $m | $(field av_mean_ms "$tmp/$t.$m") / $(field av_max_ms "$tmp/$t.$m") ms | mean <= 10 ms, max <= 2 frame intervals |"
  done
}

echo
echo "| figure | measured | target |"
echo "|---|---|---|"
cpu_rows x264 "x264-style 1080p30"
echo "| open to first picture, x264-style 720p25 headless, median of 10 | $(first_ms x264_720) ms ($(steps x264_720)) | <= 60 ms |"
echo "| open to first picture, x264-style 1080p30 headless, median of 10 | $(first_ms x264_1080) ms ($(steps x264_1080)) | <= 60 ms |"
echo "| open to first picture, x264-style 1080p30 window under Xvfb, median of 10 | $(first_ms x264_1080_window) ms ($(steps x264_1080_window)) | <= 80 ms |"
echo "| --- context: the generator's clips | | |"
cpu_rows gen "generator's 1080p30"
echo "| open to first picture, generator's 720p25 headless, median of 10 | $(first_ms gen720) ms ($(steps gen720)) | context |"
echo "| keyframe seek with wait, 1080p, median / max of 20 | $(field median_ms <(grep '^seek_wait ' "$tmp/control")) / $(field max_ms <(grep '^seek_wait ' "$tmp/control")) ms | median <= 50 ms |"
echo "| keyframe seek with wait, x264-style 1080p, median / max of 20 | $(field median_ms <(grep keyframe_seek_wait_x264 "$tmp/control")) / $(field max_ms <(grep keyframe_seek_wait_x264 "$tmp/control")) ms | (beside the exact seek) |"
echo "| exact seek with wait, x264-style 1080p, median / max of 20 | $(field median_ms <(grep exact_seek_wait_x264 "$tmp/control")) / $(field max_ms <(grep exact_seek_wait_x264 "$tmp/control")) ms | median <= one group of pictures decoded ($gop_ms ms) + 20% = $gop_limit ms |"
echo "| Stop(true) while playing 720p, median / max of 20 | $(field median_ms <(grep 'stop_wait ' "$tmp/control")) / $(field max_ms <(grep 'stop_wait ' "$tmp/control")) ms | <= 20 ms |"
echo "| Stop(true) while playing 720p without sound, median / max of 20 | $(field median_ms <(grep stop_wait_no_sound "$tmp/control")) / $(field max_ms <(grep stop_wait_no_sound "$tmp/control")) ms | (SDL's audio thread excluded) |"
ph=$(cpu paint host); pw=$(cpu paint window)
echo "| CPU s per media s, host painting (vdHost, a painter copying each picture on the main thread), x264-style 1080p30 | $(or_na "$ph") ($(ratio "$ph" "$pw") x the window path) | <= 1.10 x the window path |"
echo "| CPU s per media s, SDL's window under Xvfb, same program, x264-style 1080p30 | $(or_na "$pw") | reference |"
echo "| latency from due time to the host's handler, median / p95 / max | $(field latency_median_ms "$tmp/paint.host") / $(field latency_p95_ms "$tmp/paint.host") / $(field latency_max_ms "$tmp/paint.host") ms | median <= 2 ms |"
echo "| pictures painted / shown; lost: missed by the host / dropped late / dropped early; got twice (same picture, same time) | $(field painted "$tmp/paint.host") / $(field shown "$tmp/paint.host"); $(field host_missed "$tmp/paint.host") / $(field drops_late "$tmp/paint.host") / $(field drops_early "$tmp/paint.host"); $(field same_number "$tmp/paint.host"), $(field same_time "$tmp/paint.host") | none lost or twice |"
echo "| pictures shown / dropped late / dropped early, SDL's window, same program | $(field shown "$tmp/paint.window") / $(field drops_late "$tmp/paint.window") / $(field drops_early "$tmp/paint.window") | (the machine's share of the drops) |"
window_rss=n/a
[ -s "$tmp/gen.window.time" ] && [ -n "$(rss_of "$tmp/gen.window.time")" ] && window_rss=$(( $(rss_of "$tmp/gen.window.time") / 1024 ))
echo "| peak RSS playing 1080p headless / window | $(( $(rss_of "$tmp/gen.headless.time") / 1024 )) / $window_rss MiB (picture queue: 3 x 1920x1080 YUV 4:2:0 = $picq_mib MiB) | reported |"
