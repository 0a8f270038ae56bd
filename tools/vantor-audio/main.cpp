// vantor-audio: writes the sound of a media file as a 16-bit PCM WAV file, through the pack's decoder
// component.
//
//   vantor-audio FILE -o OUT.wav [--rate R] [--channels C] [--stream N]
//
// Progress goes to standard error; the exit status is 0 on success, 1 when the sound could not be
// written (no partial file is left), 2 for bad usage.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "decoder/ff_decoder.h"
#include "loader/ff_loader.h"
#include "platform/exception.h"

using namespace vantor;

namespace {

constexpr const char* kUsage =
    "usage: vantor-audio FILE -o OUT.wav [--rate R] [--channels C] [--stream N]\n"
    "\n"
    "Writes the sound of FILE as 16-bit PCM WAV.\n"
    "\n"
    "  -o OUT.wav      output file (replaced when it exists)\n"
    "  --rate R        sample rate in Hz, 1000 to 384000 (default 44100)\n"
    "  --channels C    channel count, 1 to 8 (default 2)\n"
    "  --stream N      the stream numbered N in FILE (as vantor-info lists it: \"Stream #N\");\n"
    "                  it must be a sound stream (default: the first sound stream)\n"
    "  -h, --help      this text\n";

// WAV sizes are 32-bit: the data may not grow past this.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

int Usage(const std::string& problem) {
  std::fprintf(stderr, "vantor-audio: %s\n\n%s", problem.c_str(), kUsage);
  return 2;
}

bool ParseInt(const char* text, long lo, long hi, int& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno || !*text || *end || v < lo || v > hi) return false;
  out = int(v);
  return true;
}

void Put16(std::vector<char>& h, unsigned v) {
  h.push_back(char(v & 0xff));
  h.push_back(char((v >> 8) & 0xff));
}
void Put32(std::vector<char>& h, std::uint32_t v) {
  Put16(h, v & 0xffff);
  Put16(h, v >> 16);
}

std::vector<char> WavHeader(int rate, int channels, std::uint32_t dataBytes) {
  std::vector<char> h;
  auto tag = [&](const char* t) { h.insert(h.end(), t, t + 4); };
  tag("RIFF");
  Put32(h, 36 + dataBytes);
  tag("WAVE");
  tag("fmt ");
  Put32(h, 16);
  Put16(h, 1);  // PCM
  Put16(h, unsigned(channels));
  Put32(h, std::uint32_t(rate));
  Put32(h, std::uint32_t(rate) * channels * 2);
  Put16(h, unsigned(channels * 2));
  Put16(h, 16);
  tag("data");
  Put32(h, dataBytes);
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file, out;
  int rate = 44100, channels = 2, stream = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "-o") {
      const char* v = value();
      if (!v || !*v) return Usage("-o needs a file name");
      out = v;
    } else if (a == "--rate") {
      const char* v = value();
      if (!v || !ParseInt(v, 1000, 384000, rate)) return Usage("--rate needs a sample rate from 1000 to 384000");
    } else if (a == "--channels") {
      const char* v = value();
      if (!v || !ParseInt(v, 1, 8, channels)) return Usage("--channels needs a channel count from 1 to 8");
    } else if (a == "--stream") {
      const char* v = value();
      if (!v || !ParseInt(v, 0, 100000, stream)) return Usage("--stream needs a stream index");
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return Usage("unknown option " + a);
    } else if (file.empty()) {
      file = a;
    } else {
      return Usage("unexpected argument " + a);
    }
  }
  if (file.empty()) return Usage("no input file");
  if (out.empty()) return Usage("no output file (-o OUT.wav)");

  if (!FFLoader->Load(DecoderLibraries)) {
    std::fprintf(stderr, "vantor-audio: %s\n", FFLoader->LastErrMsg().c_str());
    return 1;
  }
  TFFDecoder decoder;
  if (!decoder.LoadFile(file)) {
    std::fprintf(stderr, "vantor-audio: %s\n", decoder.LastErrMsg().c_str());
    return 1;
  }
  if (decoder.AudioStreamCount() <= 0) {
    std::fprintf(stderr, "vantor-audio: %s: no audio stream.\n", file.c_str());
    return 1;
  }
  if (stream >= 0 && (stream >= decoder.StreamCount() || !decoder.IsAudioStream(stream))) {
    // Name the streams that would do, so that the user need not guess between counting all
    // streams and counting sound streams only.
    std::string sound;
    for (int i = 0; i < decoder.StreamCount(); ++i)
      if (decoder.IsAudioStream(i)) sound += (sound.empty() ? "#" : ", #") + std::to_string(i);
    std::fprintf(stderr, "vantor-audio: %s: stream #%d is %s; its sound streams are %s\n", file.c_str(), stream,
                 stream >= decoder.StreamCount() ? "not in the file" : "not a sound stream", sound.c_str());
    return 1;
  }
  decoder.SetDesireAudioSampleRate(rate);
  decoder.SetDesireAudioChannels(channels);

  std::ofstream wav(out, std::ios::binary | std::ios::trunc);
  if (!wav) {
    std::fprintf(stderr, "vantor-audio: cannot create %s\n", out.c_str());
    return 1;
  }
  auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "vantor-audio: %s\n", why.c_str());
    wav.close();
    std::error_code ec;
    std::filesystem::remove(out, ec);
    return 1;
  };
  const std::vector<char> placeholder = WavHeader(rate, channels, 0);
  wav.write(placeholder.data(), std::streamsize(placeholder.size()));

  const std::int64_t duration = decoder.FileStreamInfo().Duration;
  const double bytesPerSecond = double(rate) * channels * 2;
  std::uint64_t data = 0;
  int reported = 0;  // tenths of the duration reported so far
  std::vector<std::uint8_t> buf(1 << 16);
  try {
    for (int n; (n = decoder.ReadAudio(buf.data(), int(buf.size()), stream)) >= 0;) {
      if (data + std::uint64_t(n) > kMaxDataBytes) return fail("the sound is too long for a WAV file");
      wav.write(reinterpret_cast<const char*>(buf.data()), n);
      if (!wav) return fail("cannot write " + out);
      data += std::uint64_t(n);
      if (duration > 0) {
        const int tenth = int(data / bytesPerSecond * 1e6 * 10 / double(duration));
        if (tenth > reported && tenth <= 10) {
          reported = tenth;
          std::fprintf(stderr, "vantor-audio: %3d%% (%.1f s)\n", tenth * 10, data / bytesPerSecond);
        }
      }
    }
  } catch (const Exception& e) {
    return fail(e.what());
  }
  // ReadAudio ends with -1 both at the end of the stream and on a failure; only the end is success.
  const std::string why = decoder.LastErrMsg();
  if (why.find("stream eof reached.") == std::string::npos) return fail(why);
  if (data == 0) return fail(file + ": no sound decoded");

  const std::vector<char> header = WavHeader(rate, channels, std::uint32_t(data));
  wav.seekp(0);
  wav.write(header.data(), std::streamsize(header.size()));
  wav.close();
  if (!wav) return fail("cannot write " + out);
  std::fprintf(stderr, "vantor-audio: %.3f s of sound at %d Hz, %d channel(s) written to %s\n",
               data / bytesPerSecond, rate, channels, out.c_str());
  return 0;
}
