// Frame extraction cost: seek + decode up to the target + convert to a 32-bit RGB picture, through
// the decoder component versus the bare media-library calls that do the same work. Prints figures
// only.
//
//   bench_frame_extraction [FILE] [ROUNDS] [SERIES_FILE]
//       (defaults: the generated h264_aac.mp4, 5 rounds, the generated h264_1080p30.mp4)
//
// The second part runs on SERIES_FILE what vantor-frames does (without the PNG encoding), side by
// side with bare loops that use the same codec threads (chosen by the codec; one for --keyframes, as
// the tool decodes key frames with one): a picture every second (--every 1) against
// decoding every picture and converting those at whole seconds; every key frame (--keyframes)
// against decoding key frames alone; and one step back against decoding one group of pictures.
//
// The last row is the whole of `vantor-frames SERIES_FILE --keyframes` as a process, files written,
// against this program run as a process that does the same job with bare library calls (see
// BareKeyFramesToPNG): where a clip has few key frames, loading the libraries, opening the file and
// encoding the PNG files outweigh decoding, and only a whole run shows them.
//
// The component holds the codec's picture by reference and converts it straight into the caller's
// bitmap, so per picture it should add little beyond its own bookkeeping; the target is to stay
// within 1.2 times the bare calls.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "decoder/ff_decoder.h"
#include "loader/av_api.h"
#include "loader/ff_loader.h"
#include "platform/bitmap.h"
#include "support/format_converter.h"
#include "support/wide_path_io.h"

using namespace vantor;
using Clock = std::chrono::steady_clock;

namespace {

// The same work with the libraries alone: one codec, one scaler, one RGB buffer, all reused.
class BareExtractor {
public:
  bool Open(const std::string& path) {
    if (open_input_file(&ic, path.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat::avformat_find_stream_info(ic, nullptr) < 0) return false;
    vidx = avformat::av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (vidx < 0) return false;
    AVStream* st = ic->streams[vidx];
    const AVCodec* codec = avcodec::avcodec_find_decoder(st->codecpar->codec_id);
    ctx = avcodec::avcodec_alloc_context3(codec);
    avcodec::avcodec_parameters_to_context(ctx, st->codecpar);
    ctx->pkt_timebase = st->time_base;
    ctx->thread_count = 1;
    if (avcodec::avcodec_open2(ctx, codec, nullptr) < 0) return false;
    pkt = avcodec::av_packet_alloc();
    frame = avutil::av_frame_alloc();
    return true;
  }
  ~BareExtractor() {
    swscale::sws_freeContext(sws);
    avutil::av_free(rgb);
    avutil::av_frame_free(&frame);
    avcodec::av_packet_free(&pkt);
    avcodec::avcodec_free_context(&ctx);
    close_input_file(&ic);
  }

  // The first picture at or after `us`, converted to BGRA. Returns its time, or -1.
  std::int64_t Extract(std::int64_t us) {
    AVStream* st = ic->streams[vidx];
    const std::int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
    const std::int64_t ts = avutil::av_rescale_q(us, AVRational {1, 1000000}, st->time_base) + start;
    if (avformat::av_seek_frame(ic, vidx, ts, AVSEEK_FLAG_BACKWARD) < 0) return -1;
    avcodec::avcodec_flush_buffers(ctx);
    for (;;) {
      int ret = avcodec::avcodec_receive_frame(ctx, frame);
      if (ret == 0) {
        const std::int64_t pts = frame->best_effort_timestamp;
        const std::int64_t t = avutil::av_rescale_q(pts - start, st->time_base, AVRational {1, 1000000});
        if (t >= us) {
          Convert();
          avutil::av_frame_unref(frame);
          return t;
        }
        avutil::av_frame_unref(frame);
        continue;
      }
      if (ret != AVERROR(EAGAIN)) return -1;
      if (avformat::av_read_frame(ic, pkt) < 0) {
        avcodec::avcodec_send_packet(ctx, nullptr);
        continue;
      }
      if (pkt->stream_index == vidx) avcodec::avcodec_send_packet(ctx, pkt);
      avcodec::av_packet_unref(pkt);
    }
  }

private:
  void Convert() {
    const int w = frame->width, h = frame->height;
    if (!rgb) {
      rgbLinesize = w * 4;
      rgb = static_cast<std::uint8_t*>(avutil::av_malloc(std::size_t(rgbLinesize) * h));
    }
    sws = swscale::sws_getCachedContext(sws, w, h, AVPixelFormat(frame->format), w, h, AV_PIX_FMT_BGRA, 4, nullptr,
                                        nullptr, nullptr);
    std::uint8_t* dst[] = {rgb, nullptr, nullptr, nullptr};
    const int dstLinesize[] = {rgbLinesize, 0, 0, 0};
    swscale::sws_scale(sws, frame->data, frame->linesize, 0, h, dst, dstLinesize);
  }

  AVFormatContext* ic = nullptr;
  AVCodecContext* ctx = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* sws = nullptr;
  std::uint8_t* rgb = nullptr;
  int rgbLinesize = 0;
  int vidx = -1;
};

double CpuMs() {
  rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct Cost {
  double wallMs = 1e300, cpuMs = 1e300;
  int pictures = 0;
};

// Best wall time of `rounds` runs (and the process CPU time of that run).
template <typename F>
Cost Measure(int rounds, F&& run) {
  Cost best;
  for (int r = 0; r < rounds; ++r) {
    const double cpu0 = CpuMs();
    const auto t0 = Clock::now();
    const int n = run();
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (n < 0) {
      std::fprintf(stderr, "a run failed\n");
      std::exit(1);
    }
    if (wall < best.wallMs) best = Cost {wall, CpuMs() - cpu0, n};
  }
  return best;
}

// The bare loops of the series: the codec with its own frame threads, one scaler, one buffer.
class BareSeries {
public:
  // `threads`: the codec's thread count, 0 for the codec's choice.
  bool Open(const std::string& path, int threads = 0) {
    if (open_input_file(&ic, path.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat::avformat_find_stream_info(ic, nullptr) < 0) return false;
    vidx = avformat::av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (vidx < 0) return false;
    AVStream* st = ic->streams[vidx];
    const AVCodec* codec = avcodec::avcodec_find_decoder(st->codecpar->codec_id);
    ctx = avcodec::avcodec_alloc_context3(codec);
    avcodec::avcodec_parameters_to_context(ctx, st->codecpar);
    ctx->pkt_timebase = st->time_base;
    ctx->thread_count = threads;
    ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec::avcodec_open2(ctx, codec, nullptr) < 0) return false;
    pkt = avcodec::av_packet_alloc();
    frame = avutil::av_frame_alloc();
    return true;
  }
  ~BareSeries() {
    swscale::sws_freeContext(sws);
    avutil::av_free(rgb);
    avutil::av_frame_free(&frame);
    avcodec::av_packet_free(&pkt);
    avcodec::avcodec_free_context(&ctx);
    close_input_file(&ic);
  }

  // From the start: decodes every picture (or, with `keysOnly`, hands the codec key frames alone)
  // and converts the first picture at or after each multiple of `everyUs` (every picture when 0),
  // stopping after `most` pictures (the series' last target). The pictures converted, or -1.
  int Run(std::int64_t everyUs, bool keysOnly, int most) {
    AVStream* st = ic->streams[vidx];
    if (avformat::av_seek_frame(ic, vidx, st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time,
                                AVSEEK_FLAG_BACKWARD) < 0)
      return -1;
    avcodec::avcodec_flush_buffers(ctx);
    const std::int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
    std::int64_t next = 0;
    int converted = 0;
    bool eof = false;
    for (;;) {
      while (avcodec::avcodec_receive_frame(ctx, frame) == 0) {
        const std::int64_t t = avutil::av_rescale_q(frame->best_effort_timestamp - start, st->time_base,
                                                    AVRational {1, 1000000});
        if (t >= next) {
          Convert();
          ++converted;
          next = everyUs > 0 ? (t / everyUs + 1) * everyUs : t + 1;
        }
        avutil::av_frame_unref(frame);
        if (converted >= most) return converted;
      }
      if (eof) return converted;
      if (avformat::av_read_frame(ic, pkt) < 0) {
        avcodec::avcodec_send_packet(ctx, nullptr);
        eof = true;
        continue;
      }
      if (pkt->stream_index == vidx && (!keysOnly || (pkt->flags & AV_PKT_FLAG_KEY)))
        avcodec::avcodec_send_packet(ctx, pkt);
      avcodec::av_packet_unref(pkt);
    }
  }

  // Decodes one group of pictures from the key frame at or before `us`, converting nothing: what one
  // step back may cost at most. The pictures decoded, or -1.
  int DecodeGroup(std::int64_t us, int pictures) {
    AVStream* st = ic->streams[vidx];
    const std::int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
    if (avformat::av_seek_frame(ic, vidx, avutil::av_rescale_q(us, AVRational {1, 1000000}, st->time_base) + start,
                                AVSEEK_FLAG_BACKWARD) < 0)
      return -1;
    avcodec::avcodec_flush_buffers(ctx);
    int n = 0;
    bool eof = false;
    for (;;) {
      while (avcodec::avcodec_receive_frame(ctx, frame) == 0) {
        avutil::av_frame_unref(frame);
        if (++n >= pictures) return n;
      }
      if (eof) return n;
      if (avformat::av_read_frame(ic, pkt) < 0) {
        avcodec::avcodec_send_packet(ctx, nullptr);
        eof = true;
        continue;
      }
      if (pkt->stream_index == vidx) avcodec::avcodec_send_packet(ctx, pkt);
      avcodec::av_packet_unref(pkt);
    }
  }

private:
  void Convert() {
    const int w = frame->width, h = frame->height;
    if (!rgb) {
      rgbLinesize = w * 4;
      rgb = static_cast<std::uint8_t*>(avutil::av_malloc(std::size_t(rgbLinesize) * h));
    }
    sws = swscale::sws_getCachedContext(sws, w, h, AVPixelFormat(frame->format), w, h, AV_PIX_FMT_BGRA, 4, nullptr,
                                        nullptr, nullptr);
    std::uint8_t* dst[] = {rgb, nullptr, nullptr, nullptr};
    const int dstLinesize[] = {rgbLinesize, 0, 0, 0};
    swscale::sws_scale(sws, frame->data, frame->linesize, 0, h, dst, dstLinesize);
  }

  AVFormatContext* ic = nullptr;
  AVCodecContext* ctx = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* sws = nullptr;
  std::uint8_t* rgb = nullptr;
  int rgbLinesize = 0;
  int vidx = -1;
};

// What `vantor-frames FILE --keyframes -o DIR` does, with the libraries alone and nothing more: one
// codec that sees key frames only, one scaler straight to RGB24 (the PNG encoder's input), one PNG
// encoder at its default settings, one file per picture. Prints how long each part took.
int BareKeyFramesToPNG(const std::string& file, const std::string& dir) {
  const auto t0 = Clock::now();
  if (!FFLoader->Load(DecoderLibraries)) return 1;
  const auto t1 = Clock::now();
  AVFormatContext* ic = nullptr;
  if (open_input_file(&ic, file.c_str(), nullptr, nullptr) < 0) return 1;
  if (avformat::avformat_find_stream_info(ic, nullptr) < 0) return 1;
  const int vidx = avformat::av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (vidx < 0) return 1;
  AVStream* st = ic->streams[vidx];
  const AVCodec* codec = avcodec::avcodec_find_decoder(st->codecpar->codec_id);
  AVCodecContext* ctx = avcodec::avcodec_alloc_context3(codec);
  avcodec::avcodec_parameters_to_context(ctx, st->codecpar);
  ctx->pkt_timebase = st->time_base;
  ctx->thread_count = 1;  // as the tool decodes key frames
  ctx->skip_frame = AVDISCARD_NONKEY;
  if (avcodec::avcodec_open2(ctx, codec, nullptr) < 0) return 1;
  const auto t2 = Clock::now();

  AVPacket* pkt = avcodec::av_packet_alloc();
  AVPacket* out = avcodec::av_packet_alloc();
  AVFrame* frame = avutil::av_frame_alloc();
  AVFrame* rgb = avutil::av_frame_alloc();
  AVCodecContext* png = nullptr;
  SwsContext* sws = nullptr;
  int written = 0;
  auto write = [&]() -> bool {
    if (!png) {
      const AVCodec* enc = avcodec::avcodec_find_encoder(AV_CODEC_ID_PNG);
      png = avcodec::avcodec_alloc_context3(enc);
      png->width = frame->width;
      png->height = frame->height;
      png->pix_fmt = AV_PIX_FMT_RGB24;
      png->time_base = AVRational {1, 25};
      if (avcodec::avcodec_open2(png, enc, nullptr) < 0) return false;
      rgb->format = AV_PIX_FMT_RGB24;
      rgb->width = frame->width;
      rgb->height = frame->height;
      if (avutil::av_frame_get_buffer(rgb, 0) < 0) return false;
    }
    if (avutil::av_frame_make_writable(rgb) < 0) return false;
    sws = swscale::sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                        frame->height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    swscale::sws_scale(sws, frame->data, frame->linesize, 0, frame->height, rgb->data, rgb->linesize);
    if (avcodec::avcodec_send_frame(png, rgb) < 0 || avcodec::avcodec_receive_packet(png, out) < 0) return false;
    const std::string name = dir + "/frame_" + std::to_string(frame->best_effort_timestamp) + ".png";
    std::FILE* f = std::fopen(name.c_str(), "wb");
    const bool ok = f && std::fwrite(out->data, 1, std::size_t(out->size), f) == std::size_t(out->size);
    if (f) std::fclose(f);
    avcodec::av_packet_unref(out);
    ++written;
    return ok;
  };
  bool eof = false, ok = true;
  while (ok) {
    while (ok && avcodec::avcodec_receive_frame(ctx, frame) == 0) {
      ok = write();
      avutil::av_frame_unref(frame);
    }
    if (eof) break;
    if (avformat::av_read_frame(ic, pkt) < 0) {
      avcodec::avcodec_send_packet(ctx, nullptr);
      eof = true;
      continue;
    }
    if (pkt->stream_index == vidx && (pkt->flags & AV_PKT_FLAG_KEY)) avcodec::avcodec_send_packet(ctx, pkt);
    avcodec::av_packet_unref(pkt);
  }
  const auto t3 = Clock::now();
  swscale::sws_freeContext(sws);
  avcodec::avcodec_free_context(&png);
  avutil::av_frame_free(&rgb);
  avutil::av_frame_free(&frame);
  avcodec::av_packet_free(&out);
  avcodec::av_packet_free(&pkt);
  avcodec::avcodec_free_context(&ctx);
  close_input_file(&ic);
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf("%.1f %.1f %.1f %d\n", ms(t1 - t0), ms(t2 - t1), ms(t3 - t2), written);
  return ok ? 0 : 1;
}

// Runs a program to its end with standard output into `outFile` and standard error discarded: its
// wall time, and the CPU time of the process and its threads. pictures: -1 when it failed.
Cost RunProcess(const std::vector<std::string>& args, const std::string& outFile) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto t0 = Clock::now();
  pid_t pid = -1;
  Cost cost;
  cost.pictures = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage u {};
    if (wait4(pid, &status, 0, &u) == pid) {
      cost.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      cost.cpuMs = (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) cost.pictures = 0;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  return cost;
}

// The whole-run row: best wall time of `rounds` runs of each process, files counted in its folder.
void WholeRun(const std::string& file, int rounds) {
#ifdef VANTOR_FRAMES_TOOL
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/vantor_bench_frames_XXXXXX";
  if (!mkdtemp(pattern)) return;
  const fs::path root = pattern, toolDir = root / "tool", bareDir = root / "bare";
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  auto files = [](const fs::path& dir) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".png";
    return n;
  };
  Cost tool, bare;
  double phases[3] = {};
  for (int r = 0; r < rounds; ++r) {
    for (const fs::path& dir : {toolDir, bareDir}) {
      fs::remove_all(dir);
      fs::create_directories(dir);
    }
    Cost t = RunProcess({VANTOR_FRAMES_TOOL, file, "--keyframes", "-o", toolDir.string()}, (root / "tool.out").string());
    Cost b = RunProcess({self, "--bare-keyframes", file, bareDir.string()}, (root / "bare.out").string());
    if (t.pictures < 0 || b.pictures < 0) {
      std::fprintf(stderr, "a whole run failed\n");
      std::exit(1);
    }
    t.pictures = files(toolDir);
    b.pictures = files(bareDir);
    if (t.wallMs < tool.wallMs) tool = t;
    if (b.wallMs < bare.wallMs) {
      bare = b;
      std::ifstream in(root / "bare.out");
      in >> phases[0] >> phases[1] >> phases[2];
    }
  }
  fs::remove_all(root);
  std::printf("  %-34s bare %8.1f ms wall %8.1f ms CPU (%3d files)\n", "--keyframes, whole run with files", bare.wallMs,
              bare.cpuMs, bare.pictures);
  std::printf("  %-34s tool %8.1f ms wall %8.1f ms CPU (%3d files)  wall %.2fx  CPU %.2fx\n", "", tool.wallMs,
              tool.cpuMs, tool.pictures, tool.wallMs / bare.wallMs, tool.cpuMs / bare.cpuMs);
  std::printf("  %-34s (processes, best of %d; both write every key frame as a PNG file with the libraries'\n"
              "  %-34s  PNG encoder at its default settings; the bare run spent %.1f ms loading the libraries,\n"
              "  %-34s  %.1f ms opening the file and %.1f ms on the pictures and files)\n",
              "", rounds, "", phases[0], "", phases[1], phases[2]);
#else
  (void)file;
  (void)rounds;
#endif
}

void PrintPair(const char* what, const Cost& bare, const Cost& pack) {
  std::printf("  %-34s bare %8.1f ms wall %8.1f ms CPU (%3d pictures)\n", what, bare.wallMs, bare.cpuMs, bare.pictures);
  std::printf("  %-34s pack %8.1f ms wall %8.1f ms CPU (%3d pictures)  wall %.2fx  CPU %.2fx\n", "", pack.wallMs,
              pack.cpuMs, pack.pictures, pack.wallMs / bare.wallMs, pack.cpuMs / bare.cpuMs);
}

int Series(const std::string& file, int rounds) {
  BareSeries bare;
  TFFDecoder d;
  if (!bare.Open(file) || !d.LoadFile(file)) {
    std::fprintf(stderr, "%s: cannot open for the series\n", file.c_str());
    return 1;
  }
  const std::int64_t duration = d.FileStreamInfo().Duration;
  TBitmap bmp;
  std::printf("picture series: %s, best of %d rounds, codec threads chosen by the codec (--keyframes: one)\n",
              file.c_str(), rounds);

  // --every 1: the picture shown at each whole second, each written once.
  const int seconds = int((duration + 999999) / 1000000);
  const Cost everyBare = Measure(rounds, [&] { return bare.Run(1000000, false, seconds); });
  const Cost everyPack = Measure(rounds, [&] {
    d.SetSkipNonKeyFrames(false);
    int n = 0;
    std::int64_t last = kNoPtsValue;
    for (std::int64_t t = 0; t < duration; t += 1000000) {
      if (!d.SeekExact(t)) return -1;
      if (d.FrameInfo().PTS == last) continue;
      last = d.FrameInfo().PTS;
      if (!d.CopyToBitmap(&bmp)) return -1;
      ++n;
    }
    return n;
  });
  PrintPair("--every 1 (convert 1/s)", everyBare, everyPack);

  // --keyframes: key frames alone reach the codec, which decodes them in the caller's thread.
  BareSeries keysBareSeries;
  TFFDecoder k;
  k.SetVideoThreads(1);
  k.SetSkipNonKeyFrames(true);
  if (!keysBareSeries.Open(file, 1) || !k.LoadFile(file)) {
    std::fprintf(stderr, "%s: cannot open for the key frames\n", file.c_str());
    return 1;
  }
  const Cost keysBare = Measure(rounds, [&] { return keysBareSeries.Run(0, true, 1 << 30); });
  const Cost keysPack = Measure(rounds, [&] {
    if (!k.Seek(0, TSeekFlags {sfBackward})) return -1;
    int n = 0;
    while (k.Decode(-1)) {
      if (!k.CopyToBitmap(&bmp)) return -1;
      ++n;
    }
    return n;
  });
  PrintPair("--keyframes (key frames only)", keysBare, keysPack);

  // One step back from the last picture of a group: at most one seek and one group of pictures.
  const int gop = 30;
  const std::int64_t at = std::max<std::int64_t>(duration - 1000000, 0) / 1000000 * 1000000 + 966666;
  const Cost groupBare = Measure(rounds, [&] { return bare.DecodeGroup(at - 966666, gop); });
  // Each run starts away from `at` (a seek without decoding), so that SeekExact really decodes.
  const Cost stepPack = Measure(rounds, [&] {
    if (!d.Seek(0, TSeekFlags {}) || !d.SeekExact(at)) return -1;
    return d.DecodePreviousFrame(-1) ? 1 : -1;
  });
  const Cost seekPack = Measure(rounds, [&] { return d.Seek(0, TSeekFlags {}) && d.SeekExact(at) ? 1 : -1; });
  std::printf("  %-34s bare %8.1f ms wall (one group of %d pictures from its key frame)\n", "one step back", groupBare.wallMs,
              gop);
  std::printf("  %-34s pack %8.1f ms wall (SeekExact + DecodePreviousFrame) - %.1f ms (SeekExact alone) = %.1f ms"
              "  %.2fx of a group\n",
              "", stepPack.wallMs, seekPack.wallMs, stepPack.wallMs - seekPack.wallMs,
              (stepPack.wallMs - seekPack.wallMs) / groupBare.wallMs);
  WholeRun(file, rounds);
  std::printf("  targets: --every and --keyframes within 1.15x of the bare loops in wall and CPU time; a step\n"
              "  back within one group of pictures\n");
  return 0;
}

template <typename F>
double BestRoundMs(int rounds, const std::vector<std::int64_t>& targets, F&& extract) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = Clock::now();
    for (std::int64_t t : targets)
      if (!extract(t)) {
        std::fprintf(stderr, "extraction at %lld us failed\n", static_cast<long long>(t));
        std::exit(1);
      }
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best / double(targets.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--bare-keyframes") return BareKeyFramesToPNG(argv[2], argv[3]);
  const std::string file = argc > 1 ? argv[1] : std::string(VANTOR_MEDIA_DIR) + "/h264_aac.mp4";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string seriesFile = argc > 3 ? argv[3] : std::string(VANTOR_MEDIA_DIR) + "/h264_1080p30.mp4";
  if (!FFLoader->Load(DecoderLibraries)) {
    std::fprintf(stderr, "%s\n", FFLoader->LastErrMsg().c_str());
    return 1;
  }
  TFFDecoder d;
  // Like the bare calls below: one codec thread (frame threads cost a refill after every seek).
  d.SetVideoThreads(1);
  if (!d.LoadFile(file)) {
    std::fprintf(stderr, "%s\n", d.LastErrMsg().c_str());
    return 1;
  }
  BareExtractor bare;
  if (!bare.Open(file)) {
    std::fprintf(stderr, "%s: cannot open for the bare calls\n", file.c_str());
    return 1;
  }
  // Targets spread over the file, visited out of order so that every extraction really seeks.
  const std::int64_t duration = std::max<std::int64_t>(d.FileStreamInfo().Duration, 1000000);
  std::vector<std::int64_t> targets;
  for (int i = 0; i < 40; ++i) targets.push_back((std::int64_t(i) * 7919 % 40) * (duration - 200000) / 40);

  auto pack = [&](std::int64_t t, bool bitmap) {
    if (!d.Seek(t, {sfBackward})) return false;
    do {
      if (!d.Decode(-1)) return false;
    } while (d.FrameInfo().PTS < t);
    if (bitmap) {
      static TBitmap bmp;
      return d.CopyToBitmap(&bmp);
    }
    return d.GetBitmapPtr() != nullptr;
  };
  const double bareMs = BestRoundMs(rounds, targets, [&](std::int64_t t) { return bare.Extract(t) >= 0; });
  const double dibMs = BestRoundMs(rounds, targets, [&](std::int64_t t) { return pack(t, false); });
  const double bmpMs = BestRoundMs(rounds, targets, [&](std::int64_t t) { return pack(t, true); });

  std::printf("frame extraction: %s, %zu targets, best of %d rounds\n", file.c_str(), targets.size(), rounds);
  std::printf("  bare calls (seek, decode, sws_scale to BGRA)   %8.3f ms per picture\n", bareMs);
  std::printf("  TFFDecoder Seek + Decode + GetBitmapPtr         %8.3f ms per picture  %.2fx\n", dibMs, dibMs / bareMs);
  std::printf("  TFFDecoder Seek + Decode + CopyToBitmap         %8.3f ms per picture  %.2fx\n", bmpMs, bmpMs / bareMs);
  std::printf("  target: within 1.20x of the bare calls\n\n");
  return Series(seriesFile, rounds);
}
