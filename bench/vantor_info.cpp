// How long vantor-info takes on a local file, and where the time goes. Prints figures only.
// Usage: bench_vantor_info [FILE...]   (default: a 2-second PCM WAV file written to /tmp)
// The program is looked for next to this benchmark's build folder (../tools/vantor-info).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "decoder/custom_decoder.h"
#include "loader/av_api.h"
#include "loader/ff_loader.h"
#include "platform/paths.h"

// Times each file over a number of rounds in two ways: in process, where one decoder loads the
// file, builds its text and closes it, and out of process, where vantor-info is spawned on the
// same file. The decoder libraries are loaded once beforehand, so their cost is printed apart and
// stays out of the in-process figures, while a spawned run covers the whole life of its process.
// Each file's figures are medians over its rounds.
extern char** environ;

using namespace vantor;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Sorts its own copy, so the caller's order is kept. The vector must not be empty; with 15 values
// the result is v[7].
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A plain 16-bit stereo WAV file of silence, written without the media libraries.
std::string WriteWav() {
  const std::string path = "/tmp/vantor-bench-" + std::to_string(::getpid()) + ".wav";
  // 44100 * 2 channels * 2 bytes per sample * 2 seconds = 352800 bytes of samples.
  const std::uint32_t rate = 44100, channels = 2, seconds = 2, bytes = rate * channels * 2 * seconds;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  // The RIFF size leaves out its own first 8 bytes: a 44-byte header less 8 gives 36, plus the
  // samples.
  out.write("RIFF", 4); u32(36 + bytes); out.write("WAVEfmt ", 8); u32(16); u16(1); u16(channels);
  u32(rate); u32(rate * channels * 2); u16(channels * 2); u16(16); out.write("data", 4); u32(bytes);
  out << std::string(bytes, '\0');
  return path;
}

// Wall time in milliseconds from spawn to exit, or -1 when the program cannot be started or does
// not exit with status 0.
double RunProgram(const std::string& program, const std::string& file) {
  std::vector<std::string> storage {program, file};
  // These pointers lead into storage, which must outlive the spawn; the null ends the list.
  std::vector<char*> argv {storage[0].data(), storage[1].data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? Ms(t0, Clock::now()) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files(argv + 1, argv + argc);
  std::string generated;
  // The name stays empty when files were given, so the unlink at the end removes only the
  // generated file.
  if (files.empty()) files.push_back(generated = WriteWav());

  const auto t0 = Clock::now();
  if (!FFLoader->Load(DecoderLibraries)) {
    std::fprintf(stderr, "%s\n", FFLoader->LastErrMsg().c_str());
    return 1;
  }
  const double loadMs = Ms(t0, Clock::now());
  avutil::av_log_set_level(AV_LOG_QUIET);
  std::printf("loading the decoder libraries in process: %.2f ms\n", loadMs);

  const std::string program = ExecutableFolder() + "../tools/vantor-info";
  constexpr int kRounds = 15;
  for (const std::string& file : files) {
    TCustomDecoder d;
    std::vector<double> open, text, whole;
    std::size_t chars = 0;
    for (int i = 0; i < kRounds; ++i) {
      const auto a = Clock::now();
      if (!d.LoadFile(file)) {
        std::fprintf(stderr, "%s\n", d.LastErrMsg().c_str());
        return 1;
      }
      const auto b = Clock::now();
      chars = d.FileInfoText().size();
      const auto c = Clock::now();
      // Closing comes after the last clock reading, so neither in-process figure includes it.
      d.CloseFile();
      open.push_back(Ms(a, b));
      text.push_back(Ms(b, c));
      whole.push_back(RunProgram(program, file));
    }
    std::printf("%s\n  LoadFile %.2f ms, FileInfoText %.3f ms (%zu characters), vantor-info run %.1f ms "
                "(median of %d; the budget is well under 50 ms)\n",
                file.c_str(), Median(open), Median(text), chars, Median(whole), kRounds);
  }
  if (!generated.empty()) ::unlink(generated.c_str());
  return 0;
}
