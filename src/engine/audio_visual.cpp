// The waves and spectrum views. Both read the ring of output samples that the audio callback fills
// (sample_array); the window drawn is chosen so that it matches what is being heard now, allowing
// for the part of the current chunk not yet handed to the device and the time since the device last
// asked for sound.
//
// Threads: the play thread, under the data lock. The ring is written by SDL's audio thread without a
// lock (its elements and index are relaxed atomics): a window read while it is being overwritten only
// changes the picture. The transform and its buffer belong to the play thread until the state closes.
#include "engine/audio_visual.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/video_display.h"
#include "engine/video_state.h"
#include "loader/av_api.h"
#include "support/logger.h"

namespace vantor {

namespace {

inline int sample_at(const TVideoState* is, int index) {
  return is->aout.sample_array[index].load(std::memory_order_relaxed);
}

inline int wrap(int index) {
  index %= kSampleArraySize;
  return index < 0 ? index + kSampleArraySize : index;
}

std::uint32_t map_wave_color(TEngineContext* ctx, SDL_Surface* screen) {
  const std::uint32_t c = ctx->WaveColor;
  return ctx->SDL.SDL_MapRGB(screen->format, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

void update_rect(TEngineContext* ctx, SDL_Surface* screen, int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return;
  TCriticalSectionGuard guard(ctx->UpdateRectLock);
  ctx->SDL.SDL_UpdateRect(screen, x, y, w, h);
}

// Where the window of `data_used` samples per channel starts in the ring, so that it ends at the
// sound now being heard.
int window_start(TVideoState* is, int channels, int data_used) {
  int delay = is->aout.audio_write_buf_size / (2 * channels);
  const std::int64_t callback_time = is->aout.audio_callback_time;
  if (callback_time) {
    const std::int64_t time_diff = avutil::av_gettime_relative() - callback_time;
    delay -= int(time_diff * is->aout.audio_out_freq / 1000000);
  }
  delay += 2 * data_used;
  if (delay < data_used) delay = data_used;
  return wrap(is->aout.sample_array_index.load(std::memory_order_acquire) - delay * channels);
}

// Moves the waves' window back to the steepest rising zero crossing within the last 1000 samples,
// so that successive frames of a steady tone line up and the wave stands still.
int trigger_start(const TVideoState* is, int i_start, int channels) {
  int best = INT_MIN;
  int start = i_start;
  for (int i = 0; i < 1000; i += channels) {
    const int idx = wrap(i_start - i);
    const int a = sample_at(is, idx);
    const int b = sample_at(is, wrap(idx + 4 * channels));
    const int c = sample_at(is, wrap(idx + 5 * channels));
    const int d = sample_at(is, wrap(idx + 9 * channels));
    const int score = a - d;
    if (best < score && (b ^ c) < 0) {
      best = score;
      start = idx;
    }
  }
  return start;
}

void draw_waves(TEngineContext* ctx, TVideoState* is, SDL_Surface* screen, int i_start, int channels) {
  const int xleft = is->display.xleft, ytop = is->display.ytop, width = is->display.width, height = is->display.height;
  const std::uint32_t back = map_back_color(ctx, screen);
  const std::uint32_t fore = map_wave_color(ctx, screen);
  fill_screen_rect(ctx, screen, xleft, ytop, width, height, back, false);
  const int h = height / channels;
  const int h2 = h * 9 / 20;  // a full-scale sample reaches 90% of half the band
  for (int ch = 0; ch < channels; ch++) {
    int i = i_start + ch;
    const int y1 = ytop + ch * h + h / 2;
    for (int x = 0; x < width; x++) {
      int y = (sample_at(is, i) * h2) >> 15;
      int ys;
      if (y < 0) {
        y = -y;
        ys = y1 - y;
      } else {
        ys = y1;
      }
      fill_screen_rect(ctx, screen, xleft + x, ys, 1, y, fore, false);
      i += channels;
      if (i >= kSampleArraySize) i -= kSampleArraySize;
    }
  }
  for (int ch = 1; ch < channels; ch++) fill_screen_rect(ctx, screen, xleft, ytop + ch * h, width, 1, fore, false);
  update_rect(ctx, screen, xleft, ytop, width, height);
}

// Makes the transform fit `rdft_bits`; false (with both freed) when it or its buffer cannot be had.
bool prepare_rdft(TVideoState* is, int rdft_bits, int nb_freq) {
  if (rdft_bits == is->visual.rdft_bits && is->visual.rdft && is->visual.rdft_data) return true;
  free_audio_visual(is);
  is->visual.rdft_bits = rdft_bits;
  is->visual.rdft = avcodec::av_rdft_init(rdft_bits, DFT_R2C);
  // Two channels of 2 * nb_freq single-precision samples.
  if (nb_freq < INT_MAX / 16)
    is->visual.rdft_data = static_cast<float*>(avutil::av_malloc(std::size_t(nb_freq) * 4 * sizeof(float)));
  return is->visual.rdft && is->visual.rdft_data;
}

void draw_spectrum_column(TEngineContext* ctx, TVideoState* is, SDL_Surface* screen, int i_start, int channels,
                          int nb_freq) {
  const int nb_display_channels = std::min(channels, 2);
  float* data[2];
  for (int ch = 0; ch < nb_display_channels; ch++) {
    data[ch] = is->visual.rdft_data + 2 * nb_freq * ch;
    int i = i_start + ch;
    for (int x = 0; x < 2 * nb_freq; x++) {
      const double w = (x - nb_freq) * (1.0 / nb_freq);
      data[ch][x] = float(sample_at(is, i) * (1.0 - w * w));  // Welch window
      i += channels;
      if (i >= kSampleArraySize) i -= kSampleArraySize;
    }
    avcodec::av_rdft_calc(is->visual.rdft, data[ch]);
  }
  const int height = is->display.height;
  const double k = 1.0 / std::sqrt(double(nb_freq));
  for (int y = 0; y < height; y++) {
    const double re0 = data[0][2 * y], im0 = data[0][2 * y + 1];
    int a = int(std::nearbyint(std::sqrt(k * std::sqrt(re0 * re0 + im0 * im0))));
    int b = a;
    if (nb_display_channels == 2) {
      const double re1 = data[1][2 * y], im1 = data[1][2 * y + 1];
      b = int(std::nearbyint(std::sqrt(k * std::sqrt(re1 * re1 + im1 * im1))));
    }
    a = std::min(a, 255);
    b = std::min(b, 255);
    const std::uint32_t colour = ctx->SDL.SDL_MapRGB(screen->format, Uint8(a), Uint8(b), Uint8((a + b) / 2));
    fill_screen_rect(ctx, screen, is->visual.xpos, height - y, 1, 1, colour, false);
  }
}

}  // namespace

TVisualGeometry visual_geometry(int height) {
  TVisualGeometry g;
  if (height < 5) return g;
  int bits = 1;
  while ((1 << bits) < 2 * height) bits++;
  g.draws = true;
  g.rdft_bits = bits;
  g.nb_freq = 1 << (bits - 1);
  return g;
}

void free_audio_visual(TVideoState* is) {
  if (is->visual.rdft) avcodec::av_rdft_end(is->visual.rdft);
  is->visual.rdft = nullptr;
  avutil::av_freep(&is->visual.rdft_data);
  is->visual.rdft_bits = 0;
}

void display_audio_visual(TEngineContext* ctx, TVideoState* is) {
  SDL_Surface* screen = ctx->screen;
  if (!screen) return;
  const int mode = is->show_mode;
  if (mode == SHOW_MODE_NONE) return;
  const TVisualGeometry g = visual_geometry(is->display.height);
  if (!g.draws) return;
  const int out_channels = is->aout.audio_out_channels;
  const int channels = out_channels > 0 ? out_channels : 1;

  int i_start;
  if (!is->paused) {
    const int data_used = mode == SHOW_MODE_WAVES ? int(is->display.width) : 2 * g.nb_freq;
    i_start = window_start(is, channels, data_used);
    if (mode == SHOW_MODE_WAVES) i_start = trigger_start(is, i_start, channels);
    is->visual.last_i_start = i_start;
  } else {
    i_start = is->visual.last_i_start;
  }

  if (mode == SHOW_MODE_WAVES) {
    draw_waves(ctx, is, screen, i_start, channels);
    return;
  }

  if (!is->no_background) {
    fill_screen_rect(ctx, screen, is->display.xleft, is->display.ytop, is->display.width, is->display.height, map_back_color(ctx, screen), true);
    is->no_background = 1;
  }
  if (!prepare_rdft(is, g.rdft_bits, g.nb_freq)) {
    GetLogger()->Log(ctx->Host->LogSender(), llError,
                     "Failed to allocate buffers for RDFT, switching to waves display");
    free_audio_visual(is);
    is->show_mode = SHOW_MODE_WAVES;
  } else {
    draw_spectrum_column(ctx, is, screen, i_start, channels, g.nb_freq);
  }
  update_rect(ctx, screen, is->visual.xpos, is->display.ytop, 1, is->display.height);
  if (!is->paused && ++is->visual.xpos >= is->display.width) is->visual.xpos = is->display.xleft;
}

}  // namespace vantor
