#include "support/bad_media.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "decoder/ff_decoder.h"
#include "loader/av_api.h"
#include "platform/bitmap.h"

namespace vantor::test {

namespace {

// splitmix64: a fixed generator, so that a seed means the same bytes on every machine and library.
struct Rng {
  std::uint64_t state;
  explicit Rng(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // lo .. hi inclusive
  std::size_t range(std::size_t lo, std::size_t hi) { return hi <= lo ? lo : lo + std::size_t(next() % (hi - lo + 1)); }
  char byte() { return char(next() & 0xFF); }
};

// Where the payload starts, judged from the container's own marks: the header before it is left whole.
std::size_t HeaderEnd(const std::string& data) {
  struct Mark {
    const char* bytes;
    std::size_t length;
    std::size_t skip;  // bytes after the mark that still belong to the header
  };
  static const Mark kMarks[] = {
      {"mdat", 4, 0},              // ISO media: the media data box
      {"movi", 4, 0},              // AVI: the movie list
      {"\x1F\x43\xB6\x75", 4, 0},  // Matroska: the first cluster
      {"IDAT", 4, 0},              // PNG: the first image data chunk
      {"\xFF\xDA", 2, 12},         // JPEG: start of scan and its short header
      {"data", 4, 4},              // WAV: the data chunk and its size
  };
  const std::string head = data.substr(0, 65536);
  for (const Mark& m : kMarks) {
    const auto at = head.find(std::string(m.bytes, m.length));
    if (at != std::string::npos) return std::min(data.size(), at + m.length + m.skip);
  }
  if (!data.empty() && data[0] == 0x47) return std::min<std::size_t>(data.size(), 188 * 4);  // MPEG-TS: tables
  return data.size() / 16;
}

}  // namespace

std::string VariantName(const VariantSpec& spec) {
  const char* kind = "";
  switch (spec.kind) {
    case DamageKind::kTruncate: kind = "trunc-permille"; break;
    case DamageKind::kTruncateAt: kind = "trunc-at"; break;
    case DamageKind::kFlipHeader: kind = "flip-head"; break;
    case DamageKind::kFlipMiddle: kind = "flip-mid"; break;
    case DamageKind::kZeroBlock: kind = "zero-block"; break;
    case DamageKind::kDuplicate: kind = "dup-chunk"; break;
    case DamageKind::kNoisePayload: kind = "noise-payload"; break;
    case DamageKind::kFlipTail: kind = "flip-tail"; break;
  }
  return std::string(kind) + "-" + std::to_string(spec.param);
}

std::string MakeVariant(const std::string& original, const VariantSpec& spec) {
  std::string s = original;
  Rng rng(spec.param);
  const std::size_t n = s.size();
  switch (spec.kind) {
    case DamageKind::kTruncate: s.resize(std::size_t(std::uint64_t(n) * std::min<std::uint32_t>(spec.param, 1000) / 1000)); break;
    case DamageKind::kTruncateAt: s.resize(std::min<std::size_t>(n, spec.param)); break;
    case DamageKind::kFlipHeader: {
      if (n == 0) break;
      const std::size_t count = rng.range(1, 8), span = std::min(n, std::max<std::size_t>(1024, HeaderEnd(original)));
      for (std::size_t i = 0; i < count; ++i) s[rng.range(0, span - 1)] = rng.byte();
      break;
    }
    case DamageKind::kFlipMiddle: {
      if (n < 3) break;
      const std::size_t count = rng.range(1, 32);
      for (std::size_t i = 0; i < count; ++i) s[rng.range(n / 3, 2 * n / 3)] = rng.byte();
      break;
    }
    case DamageKind::kZeroBlock: {
      if (n == 0) break;
      const std::size_t length = std::min(n, rng.range(16, 8192));
      const std::size_t at = rng.range(0, n - length);
      std::fill_n(s.begin() + std::ptrdiff_t(at), length, '\0');
      break;
    }
    case DamageKind::kDuplicate: {
      if (n == 0) break;
      const std::size_t length = std::min(n, rng.range(16, 8192));
      const std::size_t at = rng.range(0, n - length);
      s.insert(at + length, original, at, length);
      break;
    }
    case DamageKind::kFlipTail: {
      if (n == 0) break;
      const std::size_t count = rng.range(1, 8);
      for (std::size_t i = 0; i < count; ++i) s[rng.range(n - n / 8 - 1, n - 1)] = rng.byte();
      break;
    }
    case DamageKind::kNoisePayload: {
      for (std::size_t i = HeaderEnd(original); i < n; ++i) s[i] = rng.byte();
      break;
    }
  }
  return s;
}

std::vector<VariantSpec> VariantSpecs(int perKind, std::uint32_t firstSeed) {
  std::vector<VariantSpec> specs;
  for (std::uint32_t at : {0u, 4u, 12u, 32u, 100u, 700u})
    specs.push_back({DamageKind::kTruncateAt, at});
  for (std::uint32_t permille : {10u, 100u, 250u, 500u, 900u, 999u})
    specs.push_back({DamageKind::kTruncate, permille});
  for (int i = 0; i < perKind; ++i) {
    const std::uint32_t seed = firstSeed + std::uint32_t(i);
    for (DamageKind k : {DamageKind::kFlipHeader, DamageKind::kFlipMiddle, DamageKind::kZeroBlock,
                         DamageKind::kDuplicate, DamageKind::kNoisePayload, DamageKind::kFlipTail})
      specs.push_back({k, seed});
  }
  return specs;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- the counted run ---------------------------------------------------------------------------------

namespace {

// The run's counters. One run at a time, on the test's thread (the decoder component has no threads).
struct Budget {
  int calls = 0;
  int limit = 0;
  bool spent = false;
  const char* step = "";
  const char* spentIn = "";
  bool take() {
    if (++calls <= limit) return true;
    if (!spent) spentIn = step;
    spent = true;
    return false;
  }
};
Budget gBudget;

decltype(avformat::av_read_frame) gRealRead = nullptr;
decltype(avformat::avformat_seek_file) gRealSeekFile = nullptr;
decltype(avformat::av_seek_frame) gRealSeekFrame = nullptr;

int CountedRead(AVFormatContext* s, AVPacket* pkt) { return gBudget.take() ? gRealRead(s, pkt) : AVERROR_EOF; }
int CountedSeekFile(AVFormatContext* s, int index, std::int64_t lo, std::int64_t ts, std::int64_t hi, int flags) {
  return gBudget.take() ? gRealSeekFile(s, index, lo, ts, hi, flags) : AVERROR(EIO);
}
int CountedSeekFrame(AVFormatContext* s, int index, std::int64_t ts, int flags) {
  return gBudget.take() ? gRealSeekFrame(s, index, ts, flags) : AVERROR(EIO);
}

// Puts the counting entries in place for one run and the real ones back after it.
struct CountedEntries {
  explicit CountedEntries(int limit) {
    gBudget = Budget {};
    gBudget.limit = limit;
    gRealRead = avformat::av_read_frame;
    gRealSeekFile = avformat::avformat_seek_file;
    gRealSeekFrame = avformat::av_seek_frame;
    avformat::av_read_frame = &CountedRead;
    avformat::avformat_seek_file = &CountedSeekFile;
    avformat::av_seek_frame = &CountedSeekFrame;
  }
  ~CountedEntries() {
    avformat::av_read_frame = gRealRead;
    avformat::avformat_seek_file = gRealSeekFile;
    avformat::av_seek_frame = gRealSeekFrame;
  }
};

// Caps of the run's own loops; the good files stay far below them.
constexpr int kMaxPictures = 3000;
constexpr int kMaxIdleSoundReads = 1000;
constexpr int kMaxKeyFrameSteps = 200;

bool IsStill(TFFDecoder& d) {
  const std::string name = d.FormatName();
  return name == "image2" || (name.size() > 5 && name.compare(name.size() - 5, 5, "_pipe") == 0);
}

void RunSteps(TFFDecoder& d, DecoderRun& run) {
  auto step = [&](const char* name) { gBudget.step = name; };
  auto capped = [&](const char* where) {
    run.hang = true;
    if (run.hangWhere.empty()) run.hangWhere = where;
  };

  step("information");
  run.infoText = d.FileInfoText();
  (void)d.FileStreamInfo();
  for (int i = 0; i < d.StreamCount(); ++i) {
    if (d.IsVideoStream(i)) (void)d.VideoStreamInfos(i);
    if (d.IsAudioStream(i)) (void)d.AudioStreamInfos(i);
    if (d.IsSubtitleStream(i)) (void)d.SubtitleStreamInfos(i);
  }
  for (int i = 0; i < d.ProgramCount(); ++i) (void)d.Programs(i);

  const bool still = IsStill(d);
  const bool video = d.VideoStreamCount() > 0, audio = d.AudioStreamCount() > 0;
  const std::int64_t duration = d.FileStreamInfo().Duration;

  if (video && !still) {
    // Before any picture the step back starts from the file's duration, which damage can make anything.
    step("previous key frame before any picture");
    (void)d.DecodePreviousKeyFrame(-1);
    (void)d.Seek(0, TSeekFlags {sfBackward});
  }
  if (video) {
    step("every picture");
    TBitmap bmp;
    int n = 0;
    while (d.Decode(-1)) {
      // Conversion of damaged pictures is part of what the tools do; a sample of them is enough.
      if (n < 3 || n % 16 == 0) (void)d.CopyToBitmap(&bmp);
      if (++n >= kMaxPictures) {
        capped("every picture");
        break;
      }
      if (still) break;  // a still decodes once and then keeps its picture
    }
    run.pictures = n;
  }
  if (audio) {
    step("all the sound");
    if (!still) d.Seek(0, TSeekFlags {sfBackward});
    // A damaged header can make a small file claim hours of sound at a low rate: output that keeps
    // coming is progress. Reads that give nothing are not, however few reads and seeks they make.
    std::uint8_t buf[65536];
    int idle = 0;
    for (int got; (got = d.ReadAudio(buf, int(sizeof buf))) >= 0;) {
      run.soundBytes += got;
      idle = got > 0 ? 0 : idle + 1;
      if (idle >= kMaxIdleSoundReads) {
        capped("all the sound");
        break;
      }
    }
  }
  if (still || (!video && !audio)) return;

  step("seeks");
  // A damaged file may claim any duration: the targets stay within times a caller would ask for.
  const bool plausible = duration > 0 && duration < std::int64_t(1) << 40;
  const std::int64_t targets[] = {0, plausible ? duration / 2 : 1000000, plausible ? duration * 2 : 60000000,
                                  -1000000, std::int64_t(36000) * 1000000};
  for (std::int64_t t : targets) {
    if (d.Seek(t, TSeekFlags {sfBackward})) {
      if (video) (void)d.Decode(-1);
      if (audio) (void)d.DecodeAudio(-1);
    }
  }
  (void)d.Seek(d.FileSize() / 2, TSeekFlags {sfByte});
  if (video) (void)d.Decode(-1);

  if (video) {
    step("next key frames");
    if (d.Seek(0, TSeekFlags {sfBackward}) && d.Decode(-1)) {
      std::int64_t last = d.FrameInfo().PTS;
      int steps = 0;
      // As the tool does: stop when the time stops moving.
      while (d.DecodeNextKeyFrame(-1) && d.FrameInfo().PTS > last) {
        last = d.FrameInfo().PTS;
        if (++steps >= kMaxKeyFrameSteps) {
          capped("next key frames");
          break;
        }
      }
      step("previous key frames");
      for (int i = 0; i < 3; ++i) (void)d.DecodePreviousKeyFrame(-1);
      step("previous frames");
      for (int i = 0; i < 2; ++i) (void)d.DecodePreviousFrame(-1);
    }
    step("both kinds");
    if (d.Seek(0, TSeekFlags {sfBackward}))
      for (int i = 0; i < 64 && d.Decode(dtBoth) != drError; ++i) {
      }
  }
}

}  // namespace

DecoderRun ExerciseDecoder(const std::string& path, int callBudget) {
  DecoderRun run;
  CountedEntries counted(callBudget);
  TFFDecoder d;
  d.SetTriggerEventInMainThread(false);
  try {
    gBudget.step = "open";
    run.opened = d.LoadFile(path);
    if (!run.opened) {
      run.openError = d.LastErrMsg();
    } else {
      RunSteps(d, run);
    }
    gBudget.step = "close";
    d.CloseFile();
  } catch (const std::exception& e) {
    run.exception = e.what();
  }
  run.libraryCalls = gBudget.calls;
  if (gBudget.spent) {
    run.hang = true;
    if (run.hangWhere.empty()) run.hangWhere = std::string("call budget spent in: ") + gBudget.spentIn;
  }
  return run;
}

}  // namespace vantor::test
