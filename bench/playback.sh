#!/usr/bin/env bash
# The playback figures in one table, every ratio measured side by side in this run (absolute times on
# a shared machine are context only). Builds the release preset and the benchmark's clips (10 s of
# 1920x1080 30 fps and of 1280x720 25 fps H.264 + AAC). Never decides pass or fail.
#
#   bash bench/playback.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target vantor vantor-play test_media bench_media bench_bare_playback_loop \
  bench_playback_control >/dev/null
b=build/release
hd=$b/media/bench_1080p30.mp4
sd=$b/media/bench_720p25.mp4
x264=$b/media/bench_x264_1080p30.mp4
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
bare_at() {  # bare_at NAME [WxH]: the bare loop, its picture converted as the display takes it
  /usr/bin/time -f "%U %S %M" -o "$tmp/$1.time" $b/bench/bench_bare_playback_loop "$hd" ${2:-} > "$tmp/$1"
  per_media_s "$tmp/$1.time"
}

# The player headless, in real time (SDL's dummy surface, the picture's size: no hardware overlay),
# then the same without the rotation filter the video graph always holds.
SDL_VIDEODRIVER=dummy /usr/bin/time -f "%U %S %M" -o "$tmp/headless.time" \
  "$play" --headless --stats "$hd" > "$tmp/headless" 2>&1 || true
headless=$(per_media_s "$tmp/headless.time")
SDL_VIDEODRIVER=dummy /usr/bin/time -f "%U %S %M" -o "$tmp/norotate.time" \
  "$play" --headless --stats --no-autorotate "$hd" > "$tmp/norotate" 2>&1 || true
norotate=$(per_media_s "$tmp/norotate.time")
headless_display=$(display_of "$tmp/headless")

# The bare loop: demultiplex, decode both streams, convert pictures, as fast as it goes; once as a
# hardware overlay would take them and once at the size the player showed them at.
bare_overlay=$(bare_at bare_overlay)
bare_headless=$(bare_at bare_headless "$headless_display")

# The player in a window under Xvfb (no XVideo there: the overlay is in software).
window="n/a"; bare_window="n/a"; window_display="n/a"
if command -v Xvfb >/dev/null; then
  # The server picks a free display and writes its number once it accepts connections.
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do grep -q . "$tmp/display" 2>/dev/null && break; sleep 0.1; done
  DISPLAY=":$(head -1 "$tmp/display")" SDL_VIDEODRIVER=x11 /usr/bin/time -f "%U %S %M" -o "$tmp/window.time" \
    "$play" --audio-driver dummy --stats "$hd" > "$tmp/window" 2>&1 || true
  grep -q "^stats " "$tmp/window" || { echo "the window run failed:" >&2; tail -5 "$tmp/window" >&2; }
  if [ -s "$tmp/window.time" ]; then
    window=$(per_media_s "$tmp/window.time")
    window_display=$(display_of "$tmp/window")
    bare_window=$(bare_at bare_window "$window_display")
  fi
fi

# Open to first picture, local 720p: median of 10.
for i in $(seq 10); do
  SDL_VIDEODRIVER=dummy "$play" --headless --stats --quit-after 0.5 "$sd" 2>/dev/null | \
    sed -n 's/.*first_picture_ms=\([^ ]*\).*/\1/p'
done | sort -n > "$tmp/first"
first=$(sed -n 5p "$tmp/first")

# Seek with AWaitForSeekEnd (1080p) and Stop(true) while playing (720p).
# The same on the x264-style clip (2 s groups of pictures, 3 B-frames): key-frame and exact seeks to 20
# targets between key pictures, and what decoding one group of pictures costs.
SDL_VIDEODRIVER=dummy $b/bench/bench_playback_control "$hd" "$sd" "$x264" > "$tmp/control" 2>/dev/null || true
gop_ms=$(field median_ms <(grep gop_decode "$tmp/control"))
gop_limit=$(awk -v g="$gop_ms" 'BEGIN { if (g != "") printf "%.0f", g * 1.2; else print "n/a" }')

picq_mib=$(awk 'BEGIN { printf "%.1f", 3 * 1920 * 1080 * 1.5 / 1048576 }')
echo
echo "| figure | measured | target |"
echo "|---|---|---|"
echo "| CPU s per media s, bare loop (1080p30), pictures as an overlay takes them | $bare_overlay | context |"
echo "| CPU s per media s, bare loop, pictures at the headless display size ($headless_display) | $bare_headless | reference |"
echo "| CPU s per media s, vantor-play --headless | $headless ($(ratio "$headless" "$bare_headless") x bare) | <= 1.15 x bare |"
echo "| CPU s per media s, vantor-play --headless --no-autorotate | $norotate ($(ratio "$norotate" "$bare_headless") x bare) | (the always-present rotation filter left out) |"
echo "| CPU s per media s, bare loop, pictures at the window's display size ($window_display) | $bare_window | reference |"
echo "| CPU s per media s, window under Xvfb | $window ($(ratio "$window" "$bare_window") x bare) | <= 1.15 x bare |"
echo "| pictures shown / dropped late / dropped early, 1080p30 headless | $(field shown "$tmp/headless") / $(field drops_late "$tmp/headless") / $(field drops_early "$tmp/headless") | 0 late |"
echo "| pictures shown / dropped late / dropped early, 1080p30 window | $(field shown "$tmp/window") / $(field drops_late "$tmp/window") / $(field drops_early "$tmp/window") | 0 late |"
echo "| A/V sync mean / max, headless | $(field av_mean_ms "$tmp/headless") / $(field av_max_ms "$tmp/headless") ms | mean <= 10 ms |"
echo "| A/V sync mean / max, window | $(field av_mean_ms "$tmp/window") / $(field av_max_ms "$tmp/window") ms | mean <= 10 ms |"
echo "| open to first picture, 720p, median of 10 | ${first:-n/a} ms | <= 60 ms |"
echo "| keyframe seek with wait, 1080p, median / max of 20 | $(field median_ms <(grep '^seek_wait ' "$tmp/control")) / $(field max_ms <(grep '^seek_wait ' "$tmp/control")) ms | median <= 50 ms |"
echo "| keyframe seek with wait, x264-style 1080p, median / max of 20 | $(field median_ms <(grep keyframe_seek_wait_x264 "$tmp/control")) / $(field max_ms <(grep keyframe_seek_wait_x264 "$tmp/control")) ms | (beside the exact seek) |"
echo "| exact seek with wait, x264-style 1080p, median / max of 20 | $(field median_ms <(grep exact_seek_wait_x264 "$tmp/control")) / $(field max_ms <(grep exact_seek_wait_x264 "$tmp/control")) ms | median <= one group of pictures decoded ($gop_ms ms) + 20% = $gop_limit ms |"
echo "| Stop(true) while playing 720p, median / max of 20 | $(field median_ms <(grep 'stop_wait ' "$tmp/control")) / $(field max_ms <(grep 'stop_wait ' "$tmp/control")) ms | <= 20 ms |"
echo "| Stop(true) while playing 720p without sound, median / max of 20 | $(field median_ms <(grep stop_wait_no_sound "$tmp/control")) / $(field max_ms <(grep stop_wait_no_sound "$tmp/control")) ms | (SDL's audio thread excluded) |"
window_rss=n/a
[ -s "$tmp/window.time" ] && [ -n "$(rss_of "$tmp/window.time")" ] && window_rss=$(( $(rss_of "$tmp/window.time") / 1024 ))
echo "| peak RSS playing 1080p headless / window | $(( $(rss_of "$tmp/headless.time") / 1024 )) / $window_rss MiB (picture queue: 3 x 1920x1080 YUV 4:2:0 = $picq_mib MiB) | reported |"
