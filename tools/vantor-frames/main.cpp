// vantor-frames: writes pictures of a video file as PNG files, through the pack's decoder component.
//
//   vantor-frames FILE --at TIME [TIME...] [-o DIR] [--raw]   the picture shown at each time
//   vantor-frames FILE --every SECONDS [-o DIR] [--raw]       the picture shown every SECONDS
//   vantor-frames FILE --keyframes [-o DIR] [--raw]           every key frame
//
// Pictures are written as a person sees them: turned as the stream's display matrix says and
// stretched to the display aspect ratio when pixels are not square; --raw writes the coded picture.
// Files are named frame_HH-MM-SS.mmm.png after the picture's time. A progress bar goes to standard
// error when it is a terminal, then a summary line; the exit status is 0 when every picture was
// written, 1 when some could not be, 2 for bad usage.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "decoder/ff_decoder.h"
#include "decoder/picture_display.h"
#include "loader/av_api.h"
#include "loader/ff_loader.h"
#include "platform/bitmap.h"
#include "platform/exception.h"
#include "progress_bar.h"
#include "support/bitmap_png.h"
#include "support/scaler_target.h"
#include "time_name.h"
#include "tool_cli.h"

using namespace vantor;

namespace {

constexpr const char* kTimeForm = "seconds (12.5), or [HH:]MM:SS[.mmm] with minutes and seconds below 60";

// Seconds, or [HH:]MM:SS[.fff], into microseconds; false for anything else or a negative time.
// In the colon form every part after the first is below 60: 99:99:99 is no time.
bool ParseTime(const std::string& text, std::int64_t& us) {
  if (text.empty()) return false;
  double total = 0;
  std::size_t start = 0;
  int parts = 0;
  for (;;) {
    if (parts > 0 && text.size() - start > 0) {
      // The part after a colon: two digits at most before any decimals, and below 60.
      const std::string rest = text.substr(start, text.find(':', start) == std::string::npos
                                                      ? std::string::npos
                                                      : text.find(':', start) - start);
      if (std::strtod(rest.c_str(), nullptr) >= 60) return false;
    }
    const std::size_t colon = text.find(':', start);
    const std::string part = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (part.empty() || part.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(part.c_str(), &end);
    if (errno || *end) return false;
    total = total * 60 + v;
    if (++parts > 3) return false;
    if (colon == std::string::npos) break;
    if (part.find('.') != std::string::npos) return false;  // only the last part has decimals
    start = colon + 1;
  }
  if (!std::isfinite(total) || total > 1e9) return false;
  us = std::llround(total * 1e6);
  return true;
}

std::string TimeName(std::int64_t us) { return "frame_" + tools::TimeForFileName(us) + ".png"; }

// How a person sees the coded picture: turned clockwise by `rotation` degrees (0, 90, 180, 270)
// after its width is stretched by the sample aspect ratio.
struct TDisplay {
  int rotation = 0;
  AVRational sar {1, 1};
};

TDisplay DisplayOf(TFFDecoder& d) {
  TDisplay out;
  const int index = d.FirstVideoStreamIndex();
  // The turn the player gives the pictures (the pack's own rule: "rotate" tag, else display matrix).
  out.rotation = DisplayRotation(d, index);
  const TVideoStreamInfo info = d.VideoStreamInfos(index);
  if (info.SAR.num > 0 && info.SAR.den > 0) out.sar = info.SAR;
  return out;
}

// Stretches a 32-bit bitmap to `width` (same height) with the scaler.
bool Stretch(const TBitmap& src, TBitmap& dst, int width, std::string& why) {
  const int w = src.Width(), h = src.Height();
  // The output with the scaler's tail room: it writes the last row in whole runs of pixels.
  std::vector<std::uint8_t> in(std::size_t(w) * 4 * h), out(std::size_t(width) * 4 * h + kScalerTailBytes);
  for (int y = 0; y < h; ++y) std::memcpy(&in[std::size_t(y) * w * 4], src.ScanLine(y), std::size_t(w) * 4);
  SwsContext* sws = swscale::sws_getContext(w, h, AV_PIX_FMT_BGRA, width, h, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr,
                                            nullptr, nullptr);
  if (!sws) {
    why = "cannot stretch the picture to its display aspect ratio";
    return false;
  }
  const std::uint8_t* inPlanes[4] = {in.data(), nullptr, nullptr, nullptr};
  std::uint8_t* outPlanes[4] = {out.data(), nullptr, nullptr, nullptr};
  const int inLines[4] = {w * 4, 0, 0, 0}, outLines[4] = {width * 4, 0, 0, 0};
  swscale::sws_scale(sws, inPlanes, inLines, 0, h, outPlanes, outLines);
  swscale::sws_freeContext(sws);
  dst.SetPixelFormat(pf32bit);
  dst.SetSize(width, h);
  for (int y = 0; y < h; ++y) std::memcpy(dst.ScanLine(y), &out[std::size_t(y) * width * 4], std::size_t(width) * 4);
  return true;
}

class Extractor {
public:
  Extractor(TFFDecoder& decoder, std::filesystem::path folder, bool raw, tools::TProgressBar& bar)
      : d(decoder), dir(std::move(folder)), display(raw ? TDisplay {} : DisplayOf(decoder)), progress(bar) {}

  enum TResult { kWritten, kPastEnd, kFailed };

  // Holds the picture shown at `us` and writes it, unless it is the one written last. A time after
  // the last picture's own interval shows nothing when it is also after the file's declared end, or
  // when that picture is the last the file holds (a cut file declares more than it has; the declared
  // end alone is an estimate for some containers, and a picture may last longer than one interval).
  // A time past the end is reported only when `reportEnd` is set.
  TResult At(std::int64_t us, std::int64_t duration, std::int64_t interval, bool reportEnd) {
    auto pastEnd = [&](const std::string& why) {
      if (reportEnd) Fail(us, why);
      return kPastEnd;
    };
    if (!d.SeekExact(us)) {
      const std::string why = "no picture at this time (" + d.LastErrMsg() + ")";
      return duration > 0 && us >= duration ? pastEnd(why) : Fail(us, why);
    }
    std::int64_t shown = d.FrameInfo().PTS;
    if (shown != kNoPtsValue && us >= shown + interval) {
      bool past = duration > 0 && us >= duration;
      if (!past) {
        // Only decoding on tells whether another picture follows; then the time is taken again.
        past = !d.Decode(-1);
        if (!past) {
          if (!d.SeekExact(us)) return Fail(us, "no picture at this time (" + d.LastErrMsg() + ")");
          shown = d.FrameInfo().PTS;
        }
      }
      if (past) return pastEnd("past the end of the video (the last picture is at " + std::to_string(shown / 1000) + " ms)");
    }
    if (written > 0 && shown == lastPts) return kWritten;
    return Write() ? kWritten : kFailed;
  }

  bool Write() {
    if (!d.CopyToBitmap(&bmp)) return Fail(d.FrameInfo().PTS, d.LastErrMsg()), false;
    std::string why;
    const TBitmap* shown = &bmp;
    const int displayWidth =
        int(std::lround(double(bmp.Width()) * display.sar.num / display.sar.den));
    if (displayWidth != bmp.Width() && displayWidth > 0) {
      if (!Stretch(*shown, stretched, displayWidth, why)) return Fail(d.FrameInfo().PTS, why), false;
      shown = &stretched;
    }
    if (display.rotation != 0) {
      TurnBitmap(*shown, turned, display.rotation);
      shown = &turned;
    }
    const std::filesystem::path path = dir / TimeName(d.FrameInfo().PTS);
    if (!png.SaveToFile(*shown, path.string(), why)) return Fail(d.FrameInfo().PTS, path.string() + ": " + why), false;
    ++written;
    lastPts = d.FrameInfo().PTS;
    last = path.string();
    return true;
  }

  int written = 0;
  int failed = 0;
  std::int64_t lastPts = kNoPtsValue;
  std::string last;

private:
  TResult Fail(std::int64_t us, const std::string& why) {
    progress.Clear();
    std::fprintf(stderr, "vantor-frames: %.3f s: %s\n", us / 1e6, why.c_str());
    ++failed;
    return kFailed;
  }

  TFFDecoder& d;
  std::filesystem::path dir;
  TDisplay display;
  tools::TProgressBar& progress;
  // Kept from picture to picture: a new HD bitmap, or PNG encoder, costs its allocation and its
  // clearing each time.
  TBitmap bmp, stretched, turned;
  TPNGWriter png;
};

}  // namespace

int main(int argc, char** argv) {
  std::string file, outDir = ".", everyText;
  std::vector<std::string> timeTexts;
  bool raw = false, keyframes = false;
  CLI::App app(
      "Write pictures of the first video stream of FILE as PNG files into DIR, named\n"
      "frame_HH-MM-SS.mmm.png after the picture's time. Pictures are turned and stretched as a player\n"
      "shows them (display rotation, non-square pixels) unless --raw is given.",
      "vantor-frames");
  app.add_option("FILE", file, "Video file (put it before --at, or after --)")->type_name("")->required();
  CLI::Option_group* modes = app.add_option_group("Pictures", "Which pictures are written");
  const CLI::Validator time(
      [](std::string& text) {
        std::int64_t us;
        return ParseTime(text, us) ? std::string() : "invalid time " + text + " (" + kTimeForm + ")";
      },
      "");
  modes->add_option("--at", timeTexts, std::string("The picture shown at each TIME:\n") + kTimeForm)
    ->type_name("TIME")
    ->check(time);
  modes
    ->add_option("--every", everyText,
                 "The picture shown every SECONDS (more than 0, at least 0.000001) from the start to the end;\n"
                 "each picture is written once")
    ->type_name("SECONDS")
    ->check(CLI::Validator(
        [](std::string& text) {
          std::int64_t us;
          return ParseTime(text, us) && us > 0
                   ? std::string()
                   : "not a number of seconds above 0 (at least 0.000001): " + text;
        },
        ""));
  modes->add_flag("--keyframes", keyframes, "Every key frame");
  modes->require_option(1);
  app.add_flag("--raw", raw, "The coded picture: no rotation, no aspect-ratio stretch");
  app.add_option("-o,--output", outDir, "Output folder (created when missing; default: the current folder)")
    ->type_name("DIR");
  tools::SetUpToolApp(app,
                      "  0  every picture asked for was written\n"
                      "  1  FILE, the media libraries or DIR failed, or some picture could not be written\n"
                      "     (one line per failure on standard error)\n"
                      "  2  usage error\n",
                      "A progress bar is drawn on standard error when it is a terminal; a summary line follows.\n");
  if (const int status = tools::ParseToolArgs(app, argc, argv); status >= 0) return status;
  enum { kAt, kEvery, kKeyframes } mode = keyframes ? kKeyframes : !everyText.empty() ? kEvery : kAt;
  std::vector<std::int64_t> times;
  for (const std::string& text : timeTexts) ParseTime(text, times.emplace_back());
  std::int64_t every = 0;
  if (mode == kEvery) ParseTime(everyText, every);

  std::error_code ec;
  std::filesystem::create_directories(outDir, ec);
  if (ec || !std::filesystem::is_directory(outDir)) {
    std::fprintf(stderr, "vantor-frames: cannot use output folder %s: %s\n", outDir.c_str(),
                 ec ? ec.message().c_str() : "not a folder");
    return 1;
  }
  if (!FFLoader->Load(DecoderLibraries)) {
    std::fprintf(stderr, "vantor-frames: %s\n", FFLoader->LastErrMsg().c_str());
    return 1;
  }

  TFFDecoder decoder;
  if (!decoder.LoadFile(file)) {
    std::fprintf(stderr, "vantor-frames: %s\n", decoder.LastErrMsg().c_str());
    return 1;
  }
  if (decoder.VideoStreamCount() <= 0) {
    std::fprintf(stderr, "vantor-frames: %s: no video stream.\n", file.c_str());
    return 1;
  }
  // The video's own length where the container gives one (the sound may run on after it).
  const TVideoStreamInfo video = decoder.FirstVideoStreamInfo();
  const std::int64_t duration = video.DurationScaled > 0 ? video.DurationScaled : decoder.FileStreamInfo().Duration;
  const AVRational rate = video.FrameRate;
  const std::int64_t interval = rate.num > 0 && rate.den > 0 ? std::int64_t(1000000) * rate.den / rate.num : 40000;
  tools::TProgressBar progress("vantor-frames");
  Extractor x(decoder, outDir, raw, progress);
  // The bar's label: the pictures written so far and the last one's name.
  auto report = [&](double fraction) {
    if (progress.Enabled())
      progress.Update(fraction, std::to_string(x.written) + " written, " +
                                    std::filesystem::path(x.last).filename().string());
  };
  // The share of the video before `us`; unknown without a duration.
  auto share = [&](std::int64_t us) { return duration > 0 ? double(us) / double(duration) : NAN; };
  try {
    switch (mode) {
      case kAt:
        for (std::size_t i = 0; i < times.size(); ++i) {
          x.At(times[i], duration, interval, true);
          report(double(i + 1) / double(times.size()));
        }
        break;
      case kEvery: {
        // Times closer together than the pictures show the same picture again: it is written once.
        // The series ends, without a word, at the first time that no picture is shown at any more;
        // a video with no picture at its start fails.
        for (std::int64_t t = 0;; t += every) {
          const Extractor::TResult r = x.At(t, duration, interval, t == 0);
          if (r != Extractor::kWritten) break;
          report(share(t));
        }
        break;
      }
      case kKeyframes: {
        // Only key frames are decoded at all: the others are dropped before the codec sees them.
        decoder.SetSkipNonKeyFrames(true);
        // One codec thread: the run's time goes to writing PNG files, and each frame thread costs its
        // own codec context, picture buffers and a picture of delay, more than decoding the few key
        // frames side by side saves (13 to 20 % of the CPU time of a run on 720p and 1080p clips).
        decoder.SetVideoThreads(1);
        while (decoder.Decode(-1)) {
          if (!decoder.FrameInfo().IsKeyFrame) continue;
          x.Write();
          report(share(decoder.FrameInfo().PTS));
        }
        progress.Clear();
        if (x.written == 0) std::fprintf(stderr, "vantor-frames: %s: %s\n", file.c_str(), decoder.LastErrMsg().c_str());
        break;
      }
      default: break;
    }
  } catch (const Exception& e) {
    progress.Clear();
    std::fprintf(stderr, "vantor-frames: %s\n", e.what());
    return 1;
  }
  progress.Clear();
  std::fprintf(stderr, "vantor-frames: %d picture(s) written to %s\n", x.written, outDir.c_str());
  return x.failed || x.written == 0 ? 1 : 0;
}
