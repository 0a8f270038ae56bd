// Text subtitle cost per picture: rendering a two-line SubRip event with libass at 1920x1080 and
// blending it into the picture, as the display does for every picture shown. Prints figures only.
//
//   bench_text_subtitles [PICTURES]   (default 300)
//
// Rows: the first picture of an event (glyphs rasterised, the layer composed); each further picture
// while the text does not change (libass reports no change, the kept layer is blended again); and
// each picture of an event that moves, so that libass renders it anew every time. The target for the
// unchanged text is at most 1 ms per picture.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/text_subtitles.h"
#include "engine/video_state.h"
#include "loader/av_api.h"
#include "loader/ff_loader.h"

using namespace vantor;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr double kFps = 30;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A subtitle of one ASS line, as a text decoder gives it.
void Event(TVideoState* is, const char* line, double start, double end) {
  AVSubtitleRect rect{};
  rect.type = SUBTITLE_ASS;
  rect.ass = const_cast<char*>(line);
  AVSubtitleRect* rects[1] = {&rect};
  AVSubtitle sub{};
  sub.format = 1;
  sub.pts = std::int64_t(start * 1e6);
  sub.end_display_time = std::uint32_t((end - start) * 1000);
  sub.num_rects = 1;
  sub.rects = rects;
  text_subs_add(is, sub);
}

struct Picture {
  std::vector<std::uint8_t> y, u, v;
  std::uint8_t* planes[3];
  int pitches[3] = {kWidth, kWidth / 2, kWidth / 2};
  Picture() : y(std::size_t(kWidth) * kHeight, 80), u(y.size() / 4, 128), v(y.size() / 4, 128) {
    planes[0] = y.data(), planes[1] = u.data(), planes[2] = v.data();
  }
};

// Blends `count` pictures from `start` seconds on; the mean milliseconds per picture, the first apart.
void Run(TVideoState* is, double start, int count, double& first, double& rest) {
  Picture picture;
  rest = 0;
  for (int i = 0; i < count; i++) {
    const double pts = start + i / kFps;
    // Each picture is a new one in its slot, as in the picture queue.
    const TTextPicture id{&picture, nullptr, 1, pts};
    const auto t0 = Clock::now();
    text_subs_blend(is, id, picture.planes, picture.pitches, kWidth, kHeight);
    const double ms = Ms(Clock::now() - t0);
    (i == 0 ? first : rest) += ms;
  }
  rest /= std::max(1, count - 1);
}

}  // namespace

int main(int argc, char** argv) {
  const int pictures = argc > 1 ? std::max(2, std::atoi(argv[1])) : 300;
  if (!FFLoader->Load(PlayerLibraries) || !FFLoader->Load(libAss)) {
    std::fprintf(stderr, "bench_text_subtitles: %s\n", FFLoader->LastErrMsg().c_str());
    return 1;
  }
  // The SubRip decoder's own header: the usual style, as a SubRip stream is drawn.
  const AVCodec* codec = avcodec::avcodec_find_decoder(AV_CODEC_ID_SUBRIP);
  AVCodecContext* avctx = avcodec::avcodec_alloc_context3(codec);
  if (!avctx || avcodec::avcodec_open2(avctx, codec, nullptr) < 0) {
    std::fprintf(stderr, "bench_text_subtitles: no SubRip decoder\n");
    return 1;
  }
  TVideoState state;
  state.text_subs = make_text_subtitles();
  TVideoState* is = &state;
  const auto t0 = Clock::now();
  text_subs_open_stream(is, avctx);
  const double open_ms = Ms(Clock::now() - t0);
  const double span = pictures / kFps + 1;
  Event(is, "0,0,Default,,0,0,0,,The first line of a subtitle\\Nand its second, somewhat longer line", 0, span);
  Event(is, "1,0,Default,,0,0,0,,{\\move(20,250,300,60)}A moving line\\Nof two", span + 1, 2 * span + 1);

  double still_first = 0, still_rest = 0, moving_first = 0, moving_rest = 0;
  Run(is, 0.0, pictures, still_first, still_rest);
  Run(is, span + 1, pictures, moving_first, moving_rest);
  std::printf("text subtitles at %dx%d, %d pictures per row\n", kWidth, kHeight, pictures);
  std::printf("  track and renderer (fonts found)      %8.3f ms once\n", open_ms);
  std::printf("  first picture of an event             %8.3f ms\n", still_first);
  std::printf("  each picture, text unchanged (kept)   %8.3f ms   target <= 1 ms\n", still_rest);
  std::printf("  first picture of a moving event       %8.3f ms\n", moving_first);
  std::printf("  each picture, text moving (rendered)  %8.3f ms\n", moving_rest);
  state.text_subs.reset();
  avcodec::avcodec_free_context(&avctx);
  return 0;
}
