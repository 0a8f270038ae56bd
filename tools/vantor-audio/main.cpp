// vantor-audio: writes the sound of a media file as a 16-bit PCM WAV file, through the pack's decoder
// component.
//
//   vantor-audio FILE -o OUT.wav [--rate R] [--channels C] [--stream N]
//
// A progress bar goes to standard error when it is a terminal; the exit status is 0 on success, 1
// when the sound could not be written (no partial file is left), 2 for bad usage.
#include <cmath>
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
#include "progress_bar.h"
#include "tool_cli.h"

using namespace vantor;

namespace {

// WAV sizes are 32-bit: the data may not grow past this.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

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
  CLI::App app("Write the sound of FILE as a 16-bit PCM WAV file.", "vantor-audio");
  app.add_option("FILE", file, "Media file; after -- it may begin with a dash")->type_name("")->required();
  app.add_option("-o,--output", out, "Output file (replaced when it exists)")
    ->type_name("OUT.wav")
    ->required()
    ->check(CLI::Validator(
        [](std::string& name) { return name.empty() ? std::string("the output file name is empty") : std::string(); },
        ""));
  app.add_option("--rate", rate, "Sample rate in Hz (default 44100)")->type_name("R")->check(CLI::Range(1000, 384000));
  app.add_option("--channels", channels, "Channel count (default 2)")->type_name("C")->check(CLI::Range(1, 8));
  app.add_option("--stream", stream,
                 "The stream numbered N in FILE, as vantor-info lists it (\"Stream #N\"); it must be a sound\n"
                 "stream (default: the first sound stream)")
    ->type_name("N")
    ->check(CLI::Range(0, 100000));
  tools::SetUpToolApp(app,
                      "  0  the sound was written\n"
                      "  1  FILE or the media libraries failed, FILE has no such sound stream, or OUT.wav could\n"
                      "     not be written (no partial file is left)\n"
                      "  2  usage error\n",
                      "A progress bar is drawn on standard error when it is a terminal.\n");
  if (const int status = tools::ParseToolArgs(app, argc, argv); status >= 0) return status;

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
  tools::TProgressBar progress("vantor-audio");
  auto fail = [&](const std::string& why) {
    progress.Clear();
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
  std::vector<std::uint8_t> buf(1 << 16);
  try {
    for (int n; (n = decoder.ReadAudio(buf.data(), int(buf.size()), stream)) >= 0;) {
      if (data + std::uint64_t(n) > kMaxDataBytes) return fail("the sound is too long for a WAV file");
      wav.write(reinterpret_cast<const char*>(buf.data()), n);
      if (!wav) return fail("cannot write " + out);
      data += std::uint64_t(n);
      if (progress.Enabled()) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f s", data / bytesPerSecond);
        progress.Update(duration > 0 ? data / bytesPerSecond * 1e6 / double(duration) : NAN, seconds);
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
  progress.Clear();
  std::fprintf(stderr, "vantor-audio: %.3f s of sound at %d Hz, %d channel(s) written to %s\n",
               data / bytesPerSecond, rate, channels, out.c_str());
  return 0;
}
