// libFuzzer target: mutated media through the player, headless (SDL's dummy drivers): open, play up
// to 50 pictures or one second of media, stop. The watchdog turns an open, a playback or a stop that
// does not end into a crash with its step named; a failed open without a text is one too.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/main_thread.h"
#include "player/viz_player.h"
#include "support/logger.h"
#include "support/playback.h"
#include "support/stress.h"
#include "support/temp_dir.h"

using namespace vantor;
using namespace std::chrono_literals;

namespace {

struct Fixture {
  Fixture() {
    GetLogger()->SetLogLevel(llQuiet);
    SetMainThread();
    test::PrepareHeadless(player);
    if (!player.AVLibLoaded()) {
      std::fprintf(stderr, "player_fuzzer: %s\n", player.LastErrMsg().c_str());
      std::abort();
    }
    player.SetOnFileOpen([this](TComponent*, std::int64_t, int, int, int&, int&) { ++opened; });
    player.SetOnOpenFailed([this](TComponent*) { ++failed; });
    player.SetOnState([this](TComponent*, TPlayState s) { ended = ended || s == psEnd; });
    const char* tmp = std::getenv("TMPDIR");
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantor_player_fuzz_" + std::to_string(getpid());
  }
  TVIZezize player;
  std::atomic<int> opened{0}, failed{0};
  std::atomic<bool> ended{false};
  std::string path;
  test::Watchdog dog{"the input libFuzzer saved (crash-*)", 10s};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture* f = new Fixture;  // lives as long as the process: the player's threads use it
  test::WriteFile(f->path, std::string(reinterpret_cast<const char*>(data), size));
  f->opened = 0;
  f->failed = 0;
  f->ended = false;
  {
    test::Watchdog::Scope guard(f->dog, "TryOpen and its report");
    if (!f->player.TryOpen(f->path, 0, false)) {
      std::fprintf(stderr, "player_fuzzer: TryOpen refused: %s\n", f->player.LastErrMsg().c_str());
      std::abort();
    }
    test::WaitUntil([&] { return f->opened + f->failed > 0; }, 60s);
  }
  if (f->failed > 0 && f->player.LastErrMsg().empty()) {
    std::fprintf(stderr, "player_fuzzer: failed to open without a text\n");
    std::abort();
  }
  if (f->opened > 0) {
    test::Watchdog::Scope guard(f->dog, "playing up to 50 pictures or one second");
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    test::WaitUntil(
        [&] {
          return f->ended || f->player.PlaybackStats().Shown >= 50 || f->player.CurrentPTS() >= 1000000 ||
                 std::chrono::steady_clock::now() > until;
        },
        60s);
  }
  {
    test::Watchdog::Scope guard(f->dog, "Stop(true)");
    f->player.Stop(true);
  }
  std::remove(f->path.c_str());
  return 0;
}
