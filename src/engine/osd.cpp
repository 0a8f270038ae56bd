// The on-screen display: the text and bar the host asks for, made into a libass track of their own
// whenever they or the picture's size change, and rendered on the play thread.
#include "engine/osd.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/ass_layer.h"
#include "engine/text_subtitles.h"
#include "loader/av_api.h"
#include "platform/sync.h"
#include "platform/thread_annotations.h"
#include "support/av_ptr.h"

namespace vantor {

namespace {

// The track's height in its own units: sizes below are parts of it, whatever the picture's size.
constexpr int kPlayResY = 288;
constexpr const char* kFontFamily = "DejaVu Sans";

std::int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Plain text as an ASS event's text: braces and backslash sequences would be read as markup.
std::string escape_text(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    if (c == '\n') {
      out += "\\N";
    } else if (c == '{' || c == '}') {
      out += '\\';
      out += c;
    } else if (c == '\\') {
      // A word joiner after the backslash keeps it from starting an escape (\N, \h, \{ ...).
      out += "\\\xE2\x81\xA0";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

struct TOnScreenDisplay {
  TCriticalSection Lock;
  // --- guarded by Lock: written by osd_show (any thread), read by the play thread
  std::string text GUARDED_BY(Lock);
  double progress GUARDED_BY(Lock) = -1;
  // --- written by osd_show under Lock, read by the play thread without it
  std::atomic<std::int64_t> until{0};  // steady clock, microseconds
  std::atomic<int> generation{0};      // changes with every osd_show
  // --- play thread only. Members go in reverse order of freeing: the track before the renderer, the
  // renderer before the library.
  TAssLibraryPtr library;
  TAssRendererPtr renderer;
  TAssTrackPtr track;
  bool failed = false;  // libass could not be started: nothing is ever drawn
  int track_generation = -1, track_w = 0, track_h = 0;
  TAssLayer layer;
  bool drawn = false;  // on the picture shown last
  int drawn_generation = -1;

  bool start_library() {
    if (renderer) return true;
    if (failed || !text_subtitles_available()) return false;
    if (!start_ass_renderer(library, renderer)) {
      failed = true;
      return false;
    }
    return true;
  }

  // A track holding the text and bar, laid out for a w x h picture.
  void make_track(int w, int h, const std::string& shown, double bar) {
    track.reset(ass::ass_new_track(library.get()));
    if (!track) return;
    // The track's width follows the picture's shape, so that text is never stretched.
    const int res_x = std::max(1, int(std::lround(double(kPlayResY) * w / h)));
    char header[1024];
    std::snprintf(header, sizeof(header),
                  "[Script Info]\nScriptType: v4.00+\nPlayResX: %d\nPlayResY: %d\nScaledBorderAndShadow: yes\n"
                  "WrapStyle: 2\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, "
                  "SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, "
                  "Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
                  "Style: OSD,%s,20,&H00FFFFFF,&H00FFFFFF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,1.5,0,7,10,10,"
                  "8,1\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
                  "Text\n",
                  res_x, kPlayResY, kFontFamily);
    ass::ass_process_codec_private(track.get(), header, int(std::strlen(header)));
    int order = 0;
    auto add = [&](int layer_no, const std::string& body) {
      const std::string line = std::to_string(order++) + "," + std::to_string(layer_no) + ",OSD,,0,0,0,," + body;
      ass::ass_process_chunk(track.get(), line.data(), int(line.size()), 0, INT32_MAX);
    };
    if (!shown.empty()) add(0, escape_text(shown));
    if (bar >= 0) {
      // A frame along the bottom with its inside filled to the progress.
      const int bw = res_x * 3 / 5, bh = kPlayResY / 28, bx = (res_x - bw) / 2, by = kPlayResY * 17 / 20;
      const int fill = int(std::lround(std::clamp(bar, 0.0, 1.0) * bw));
      char body[256];
      std::snprintf(body, sizeof(body), "{\\an7\\pos(%d,%d)\\p1\\bord1\\shad0\\1a&HFF&\\3c&HFFFFFF&}m 0 0 l %d 0 %d %d 0 %d",
                    bx, by, bw, bw, bh, bh);
      add(1, body);
      if (fill > 0) {
        std::snprintf(body, sizeof(body), "{\\an7\\pos(%d,%d)\\p1\\bord0\\shad0}m 0 0 l %d 0 %d %d 0 %d", bx, by, fill,
                      fill, bh, bh);
        add(2, body);
      }
    }
  }
};

void TOnScreenDisplayFree::operator()(TOnScreenDisplay* p) const { delete p; }

TOnScreenDisplayPtr make_on_screen_display() { return TOnScreenDisplayPtr(new TOnScreenDisplay); }

void osd_show(TOnScreenDisplay* osd, const std::string& text, int duration_ms, double progress) {
  if (!osd) return;
  TCriticalSectionGuard guard(osd->Lock);
  osd->text = text;
  osd->progress = std::isfinite(progress) ? progress : -1;
  const bool nothing = (text.empty() && osd->progress < 0) || duration_ms <= 0;
  osd->until.store(nothing ? 0 : now_us() + std::int64_t(duration_ms) * 1000, std::memory_order_relaxed);
  osd->generation.fetch_add(1, std::memory_order_release);
}

bool osd_repaint_due(TOnScreenDisplay* osd) {
  if (!osd || osd->failed) return false;
  const bool visible = now_us() < osd->until.load(std::memory_order_relaxed);
  return visible != osd->drawn ||
         (visible && osd->generation.load(std::memory_order_acquire) != osd->drawn_generation);
}

const TAssLayer* osd_layer(TOnScreenDisplay* osd, int w, int h) {
  if (!osd) return nullptr;
  osd->drawn = false;
  const int generation = osd->generation.load(std::memory_order_acquire);
  osd->drawn_generation = generation;
  if (w <= 0 || h <= 0 || now_us() >= osd->until.load(std::memory_order_relaxed)) return nullptr;
  if (!osd->start_library()) return nullptr;
  if (!osd->track || osd->track_generation != generation || osd->track_w != w || osd->track_h != h) {
    std::string shown;
    double bar;
    {
      TCriticalSectionGuard guard(osd->Lock);
      shown = osd->text;
      bar = osd->progress;
    }
    osd->make_track(w, h, shown, bar);
    if (!osd->track) return nullptr;
    ass::ass_set_frame_size(osd->renderer.get(), w, h);
    ass::ass_set_storage_size(osd->renderer.get(), w, h);
    int change = 0;
    compose_ass_layer(osd->layer, ass::ass_render_frame(osd->renderer.get(), osd->track.get(), 0, &change));
    osd->track_generation = generation, osd->track_w = w, osd->track_h = h;
  }
  if (osd->layer.w <= 0 || osd->layer.h <= 0) return nullptr;
  osd->drawn = true;
  return &osd->layer;
}

}  // namespace vantor
