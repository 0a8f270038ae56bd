// Control latencies of the player, headless: a keyframe seek with AWaitForSeekEnd on SEEK_FILE (20
// targets spread over the file) and Stop(true) while playing STOP_FILE (20 rounds, half a second in,
// with and without sound). With EXACT_FILE: on it, exact seeks with AWaitForSeekEnd to 20 targets
// between key pictures, the key-frame seek to the same targets, and the time the decoder component
// takes to decode one group of pictures there (what an exact seek decodes at most).
// Prints figures only.
//
//   bench_playback_control SEEK_FILE STOP_FILE [EXACT_FILE]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "decoder/ff_decoder.h"
#include "platform/main_thread.h"
#include "player/viz_player.h"
#include "support/logger.h"

using namespace vantor;
using Clock = std::chrono::steady_clock;

namespace {

void Serve(std::chrono::milliseconds span) {
  const auto until = Clock::now() + span;
  while (Clock::now() < until) CheckSynchronize(5);
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (!done() && Clock::now() < until) CheckSynchronize(5);
  return done();
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Targets between key pictures, spread over the first 9 s, never the same place twice in a row.
std::int64_t ExactTarget(int i) { return std::int64_t((i * 7 % 20) * 450000 + 283333); }

void Print(const char* what, std::vector<double> v) {
  if (v.empty()) {
    std::printf("%s n=0\n", what);
    return;
  }
  std::sort(v.begin(), v.end());
  std::printf("%s n=%zu median_ms=%.1f max_ms=%.1f\n", what, v.size(), v[v.size() / 2], v.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_playback_control SEEK_FILE STOP_FILE\n");
    return 2;
  }
  GetLogger()->SetLogLevel(llError);
  TVIZezize player;
  if (!player.LoadAVLib("")) {
    std::fprintf(stderr, "%s\n", player.LastErrMsg().c_str());
    return 1;
  }
  player.SetAudioDriver(adDummy);
  player.SetVideoDriver(vdDummy);
  std::atomic<bool> opened{false};
  player.SetOnFileOpen([&](TComponent*, std::int64_t, int, int, int&, int&) { opened = true; });

  std::vector<double> seeks;
  if (player.Open(argv[1], 0, false)) {
    Serve(std::chrono::milliseconds(500));
    for (int i = 0; i < 20; ++i) {
      // Spread over the first 9 s of the file, never the same place twice in a row.
      const std::int64_t target = std::int64_t((i * 7 % 20) * 450000);
      const auto t0 = Clock::now();
      player.Seek(target, TSeekFlags{}, true);
      seeks.push_back(Ms(Clock::now() - t0));
      Serve(std::chrono::milliseconds(100));
    }
    player.Stop(true);
  } else {
    std::fprintf(stderr, "%s\n", player.LastErrMsg().c_str());
  }
  Print("seek_wait", seeks);

  // SDL's audio thread sleeps one device buffer between callbacks and closing the device waits for
  // it, so the rounds are also run without sound to show the rest of the teardown.
  auto stopRounds = [&](bool withSound) {
    std::vector<double> stops;
    for (int i = 0; i < 20; ++i) {
      opened = false;
      player.SetDisableAudio(!withSound);
      if (!player.TryOpen(argv[2], 0, false) || !WaitFor([&] { return opened.load(); }, std::chrono::seconds(10))) {
        std::fprintf(stderr, "open failed: %s\n", player.LastErrMsg().c_str());
        break;
      }
      Serve(std::chrono::milliseconds(500));
      const auto t0 = Clock::now();
      player.Stop(true);
      stops.push_back(Ms(Clock::now() - t0));
      Serve(std::chrono::milliseconds(50));
    }
    return stops;
  };
  Print("stop_wait", stopRounds(true));
  Print("stop_wait_no_sound", stopRounds(false));
  player.SetDisableAudio(false);

  if (argc < 4) return 0;
  // One group of pictures decoded by the decoder component from its key picture: 5 groups, the median.
  std::vector<double> gops;
  {
    TFFDecoder decoder;
    if (decoder.LoadFile(argv[3])) {
      const int gop = decoder.FirstVideoStreamIndex() >= 0 ? 60 : 0;
      for (int g = 0; g < 5 && gop > 0; ++g) {
        decoder.Seek(std::int64_t(g) * 2000000, TSeekFlags{sfBackward});
        const auto t0 = Clock::now();
        int n = 0;
        while (n < gop && decoder.Decode(-1)) ++n;
        if (n == gop) gops.push_back(Ms(Clock::now() - t0));
      }
    } else {
      std::fprintf(stderr, "%s\n", decoder.LastErrMsg().c_str());
    }
  }
  Print("gop_decode", gops);
  for (const bool exact : {false, true}) {
    std::vector<double> waits;
    if (player.Open(argv[3], 0, false)) {
      Serve(std::chrono::milliseconds(500));
      for (int i = 0; i < 20; ++i) {
        const auto t0 = Clock::now();
        player.Seek(ExactTarget(i), exact ? TSeekFlags{sfExact} : TSeekFlags{}, true);
        waits.push_back(Ms(Clock::now() - t0));
        Serve(std::chrono::milliseconds(100));
      }
      player.Stop(true);
    } else {
      std::fprintf(stderr, "%s\n", player.LastErrMsg().c_str());
    }
    Print(exact ? "exact_seek_wait_x264" : "keyframe_seek_wait_x264", waits);
  }
  return 0;
}
