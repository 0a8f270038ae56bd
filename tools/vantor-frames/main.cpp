// vantor-frames: writes pictures of a video file as PNG files, through the pack's decoder component.
//
//   vantor-frames FILE --at TIME [TIME...] [-o DIR]   the first picture at or after each time
//   vantor-frames FILE --every SECONDS [-o DIR]       one picture every SECONDS from the start
//   vantor-frames FILE --keyframes [-o DIR]           every key frame
//
// Files are named frame_HH-MM-SS.mmm.png after the picture's time. Progress goes to standard error;
// the exit status is 0 when every picture was written, 1 when some could not be, 2 for bad usage.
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
#include "loader/ff_loader.h"
#include "platform/bitmap.h"
#include "platform/exception.h"
#include "support/bitmap_png.h"

using namespace vantor;

namespace {

constexpr const char* kUsage =
    "usage: vantor-frames FILE --at TIME [TIME...] [-o DIR]\n"
    "       vantor-frames FILE --every SECONDS [-o DIR]\n"
    "       vantor-frames FILE --keyframes [-o DIR]\n"
    "\n"
    "Writes pictures of the first video stream of FILE as PNG files into DIR (default: the current\n"
    "folder), named frame_HH-MM-SS.mmm.png after the picture's time.\n"
    "\n"
    "  --at TIME...       the first picture at or after each TIME; a TIME is seconds (12.5) or\n"
    "                     [HH:]MM:SS[.mmm]\n"
    "  --every SECONDS    one picture every SECONDS (more than 0), from the start to the end\n"
    "  --keyframes        every key frame\n"
    "  -o DIR             output folder (created when missing)\n"
    "  -h, --help         this text\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "vantor-frames: %s\n\n%s", problem, kUsage);
  return 2;
}

// Seconds, or [HH:]MM:SS[.fff], into microseconds; false for anything else or a negative time.
bool ParseTime(const std::string& text, std::int64_t& us) {
  if (text.empty()) return false;
  double total = 0;
  std::size_t start = 0;
  int parts = 0;
  for (;;) {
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

std::string TimeName(std::int64_t us) {
  if (us < 0) us = 0;
  const std::int64_t ms = us / 1000;
  char name[64];
  std::snprintf(name, sizeof name, "frame_%02lld-%02lld-%02lld.%03lld.png", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
  return name;
}

class Extractor {
public:
  Extractor(TFFDecoder& decoder, std::filesystem::path folder) : d(decoder), dir(std::move(folder)) {}

  // Decodes the first picture at or after `us` and writes it.
  bool At(std::int64_t us) {
    if (!d.Seek(us, {sfBackward})) return Fail(us, d.LastErrMsg());
    do {
      if (!d.Decode(-1)) {
        if (quietAtEnd) return false;  // a series simply ends with the pictures
        return Fail(us, "no picture at or after this time (" + d.LastErrMsg() + ")");
      }
    } while (d.FrameInfo().PTS != kNoPtsValue && d.FrameInfo().PTS < us);
    return Write();
  }

  bool Write() {
    TBitmap bmp;
    if (!d.CopyToBitmap(&bmp)) return Fail(d.FrameInfo().PTS, d.LastErrMsg());
    const std::filesystem::path path = dir / TimeName(d.FrameInfo().PTS);
    std::string err;
    if (!SaveBitmapToPNGFile(bmp, path.string(), err)) return Fail(d.FrameInfo().PTS, err);
    ++written;
    last = path.string();
    return true;
  }

  bool quietAtEnd = false;
  int written = 0;
  int failed = 0;
  std::string last;

private:
  bool Fail(std::int64_t us, const std::string& why) {
    std::fprintf(stderr, "vantor-frames: %.3f s: %s\n", us / 1e6, why.c_str());
    ++failed;
    return false;
  }

  TFFDecoder& d;
  std::filesystem::path dir;
};

void Progress(int done, int total, const std::string& file) {
  if (total > 0)
    std::fprintf(stderr, "[%d/%d] %s\n", done, total, file.c_str());
  else
    std::fprintf(stderr, "[%d] %s\n", done, file.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  enum { kNone, kAt, kEvery, kKeyframes } mode = kNone;
  std::string file, outDir = ".";
  std::vector<std::int64_t> times;
  std::int64_t every = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "-o") {
      if (++i >= argc) return Usage("-o needs a folder");
      outDir = argv[i];
    } else if (a == "--at" || a == "--every" || a == "--keyframes") {
      if (mode != kNone) return Usage("choose one of --at, --every and --keyframes");
      if (a == "--keyframes") {
        mode = kKeyframes;
      } else if (a == "--every") {
        mode = kEvery;
        if (++i >= argc || !ParseTime(argv[i], every) || every <= 0)
          return Usage("--every needs a number of seconds above 0");
      } else {
        mode = kAt;
        for (std::int64_t t; i + 1 < argc && argv[i + 1][0] != '-' && ParseTime(argv[i + 1], t); ++i) times.push_back(t);
        if (times.empty()) return Usage("--at needs at least one time");
      }
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return Usage(("unknown option " + a).c_str());
    } else if (file.empty()) {
      file = a;
    } else {
      return Usage(("unexpected argument " + a).c_str());
    }
  }
  if (file.empty()) return Usage("no input file");
  if (mode == kNone) return Usage("choose one of --at, --every and --keyframes");

  std::error_code ec;
  std::filesystem::create_directories(outDir, ec);
  if (ec || !std::filesystem::is_directory(outDir)) {
    std::fprintf(stderr, "vantor-frames: cannot use output folder %s: %s\n", outDir.c_str(), ec.message().c_str());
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
  Extractor x(decoder, outDir);
  try {
    switch (mode) {
      case kAt:
        for (std::size_t i = 0; i < times.size(); ++i)
          if (x.At(times[i])) Progress(x.written, int(times.size()), x.last);
        break;
      case kEvery: {
        const std::int64_t duration = decoder.FileStreamInfo().Duration;
        const int total = duration > 0 ? int((duration - 1) / every + 1) : 0;
        x.quietAtEnd = true;
        for (std::int64_t t = 0; duration <= 0 || t < duration; t += every) {
          if (!x.At(t)) break;  // past the last picture
          Progress(x.written, total, x.last);
        }
        // Running out of pictures ends the series; it is a failure only when nothing came at all.
        if (x.written > 0) x.failed = 0;
        break;
      }
      case kKeyframes: {
        if (!decoder.Decode(-1)) {
          std::fprintf(stderr, "vantor-frames: %s\n", decoder.LastErrMsg().c_str());
          return 1;
        }
        std::int64_t lastPts = kNoPtsValue;
        if (decoder.FrameInfo().IsKeyFrame && x.Write()) {
          lastPts = decoder.FrameInfo().PTS;
          Progress(x.written, 0, x.last);
        }
        // The step after the last key frame falls back onto it: stop when the time stops moving.
        while (decoder.DecodeNextKeyFrame(-1) && decoder.FrameInfo().PTS > lastPts) {
          lastPts = decoder.FrameInfo().PTS;
          if (x.Write()) Progress(x.written, 0, x.last);
        }
        break;
      }
      default: break;
    }
  } catch (const Exception& e) {
    std::fprintf(stderr, "vantor-frames: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "vantor-frames: %d picture(s) written to %s\n", x.written, outDir.c_str());
  return x.failed || x.written == 0 ? 1 : 0;
}
