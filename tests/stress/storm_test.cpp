// Control storm: a seeded random sequence of every control a host has, from the main thread while the
// playback's events arrive: pause, resume, toggle, step, every seek form with and without waiting,
// speed, volume, mute, the stream-index setters, show mode, video filters, hooks on and off, flushes,
// stops and opens. The watchdog fails the run when a call or an awaited event takes longer than 5 s
// and prints the seed; VANTOR_STRESS_SEED replays a run, VANTOR_STRESS_STEPS sets its length
// (CI: 500; long form: 10,000 under ASan, 2,000 under TSan), VANTOR_STRESS_TRACE=1 prints each step.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "player/viz_player.h"
#include "platform/main_thread.h"
#include "support/logger.h"
#include "support/media.h"
#include "support/playback.h"
#include "support/stress.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using test::Watchdog;

// Media with something to switch between: two sound streams, subtitles, sound only, video only.
const char* const kStormMedia[] = {test::kTaggedMkv.name,    test::kSubtitlesMkv.name, test::kH264AacMp4.name,
                                   test::kVideoOnlyMp4.name, test::kStereoMp3.name,    test::kH264OffsetTs.name};
const char* const kFilters[] = {"", "hflip", "negate", "scale=160:120", "not_a_filter"};

struct Counters {
  std::atomic<int> fileOpen{0}, openFailed{0}, positions{0}, states{0}, offMainThread{0}, hooks{0};
};

TEST(ControlStorm, RandomControlsFromTheMainThreadNeverHangOrCrash) {
  const int steps = test::EnvInt("VANTOR_STRESS_STEPS", 500);
  const std::uint32_t seed =
      std::getenv("VANTOR_STRESS_SEED") ? std::uint32_t(std::strtoul(std::getenv("VANTOR_STRESS_SEED"), nullptr, 10))
                                        : std::random_device{}();
  const std::string reproduce = "VANTOR_STRESS_SEED=" + std::to_string(seed) + " VANTOR_STRESS_STEPS=" + std::to_string(steps);
  std::fprintf(stderr, "storm: %s\n", reproduce.c_str());
  SCOPED_TRACE(reproduce);
  const TLogLevel savedLevel = GetLogger()->LogLevel();
  // Bad filter chains and seeks past the end complain at length; a traced run shows what was said.
  if (!test::EnvInt("VANTOR_STRESS_TRACE", 0)) GetLogger()->SetLogLevel(llQuiet);
  std::mt19937 rng(seed);
  const bool trace = test::EnvInt("VANTOR_STRESS_TRACE", 0) != 0;  // one line per step
  auto pick = [&](int n) { return int(rng() % std::uint32_t(n)); };
  Watchdog dog(reproduce);
  Counters count;

  {
    TVIZezize player;
    test::PrepareHeadless(player);
    ASSERT_TRUE(player.AVLibLoaded()) << player.LastErrMsg();
    player.SetOnFileOpen([&](TComponent*, std::int64_t, int, int, int&, int&) {
      ++count.fileOpen;
      if (!IsMainThread()) ++count.offMainThread;
    });
    player.SetOnOpenFailed([&](TComponent*) {
      ++count.openFailed;
      if (!IsMainThread()) ++count.offMainThread;
    });
    player.SetOnPosition([&](TComponent*, std::int64_t) {
      ++count.positions;
      if (!IsMainThread()) ++count.offMainThread;
    });
    player.SetOnState([&](TComponent*, TPlayState) {
      ++count.states;
      if (!IsMainThread()) ++count.offMainThread;
    });
    player.SetOnVideoHook([&](TComponent*, TBitmap*, std::int64_t, bool&) { ++count.hooks; });
    player.SetOnAudioHook([&](TComponent*, std::int64_t, std::uint8_t*, int, int, int) { ++count.hooks; });
    player.SetOnFrameHook([&](TComponent*, TAVPicture*, int, int, int, std::int64_t) { ++count.hooks; });

    int opens = 0, refused = 0, stops = 0, waitedSeeks = 0;
    bool stopping = false;  // a stop is under way: pause and resume find the state aborting
    // Opens a medium and waits for its open to be reported either way.
    auto open = [&](bool wait) {
      const std::string path = test::MediaPath(kStormMedia[pick(std::size(kStormMedia))]);
      const int before = count.fileOpen + count.openFailed;
      if (trace) std::fprintf(stderr, "open %s\n", path.c_str());
      {
        Watchdog::Scope guard(dog, std::string(wait ? "Open " : "TryOpen ") + path);
        const bool ok = wait ? player.Open(path, 0, pick(4) == 0) : player.TryOpen(path, 0, pick(4) == 0);
        // OnFileOpen reaches the host before the open has started its threads; until then a next open
        // is refused with this text.
        if (!ok && player.LastErrMsg() == "Current trying open is not completed.") {
          ++refused;
          return;
        }
        ASSERT_TRUE(ok) << path << ": " << player.LastErrMsg();
        ++opens;
        stopping = false;
      }
      Watchdog::Scope guard(dog, "awaiting the open of " + path);
      ASSERT_TRUE(test::WaitUntil([&] { return count.fileOpen + count.openFailed > before; }, 10s));
    };
    // After a pause or resume the playback is in that state, unless it is ending by itself (a video
    // filter that fails to configure quits it), which it shows by closing soon.
    auto SettlesAs = [&](bool paused) {
      return player.Paused() == paused ||
             test::WaitUntil([&] { return !player.HasVideoState(); }, 2s);
    };
    open(true);
    for (int step = 0; step < steps; ++step) {
      const int action = pick(24);
      const std::string what = "step " + std::to_string(step) + " action " + std::to_string(action);
      if (trace) std::fprintf(stderr, "%s%s\n", what.c_str(), player.HasVideoState() ? "" : " (no media open)");
      {
        Watchdog::Scope guard(dog, what);
        const bool playing = player.HasVideoState() && !stopping;
        TSeekFlags flags;
        if (pick(3) == 0) flags.Include(sfBackward);
        if (pick(5) == 0) flags.Include(sfAny);
        const bool waitSeek = pick(2) == 0;
        switch (action) {
          case 0:
            player.Pause();
            if (playing) {
              EXPECT_TRUE(SettlesAs(true)) << what;
            }
            break;
          case 1:
            player.Resume();
            if (playing) {
              EXPECT_TRUE(SettlesAs(false)) << what;
            }
            break;
          case 2: player.TogglePause(); break;
          case 3: player.StepToNextFrame(); break;
          case 4:
            player.Seek(std::int64_t(pick(5000)) * 1000, flags, waitSeek);
            waitedSeeks += waitSeek;
            break;
          case 5:
            player.Seek(double(pick(60) - 30) / 10.0, flags, waitSeek);
            waitedSeeks += waitSeek;
            break;
          case 6: {
            TSeekFlags bytes;
            bytes.Include(sfByte);
            if (pick(2)) player.Seek(std::int64_t(pick(300000)), bytes, waitSeek);
            else player.Seek(double(pick(40) - 20) / 10.0, bytes, waitSeek);
            waitedSeeks += waitSeek;
            break;
          }
          case 7: {
            const double speeds[] = {0.5, 1.0, 1.0, 1.5, 2.0};
            player.SetPlaybackSpeed(speeds[pick(5)]);
            break;
          }
          case 8: player.SetAudioVolume(pick(140)); break;
          case 9: player.SetMute(pick(2) == 0); break;
          case 10: player.SetAudioStreamIndex(pick(5) - 1); break;
          case 11: player.SetVideoStreamIndex(pick(5) - 1); break;
          case 12: player.SetSubtitleStreamIndex(pick(5) - 1); break;
          case 13: player.SetShowMode(TShowMode(pick(5))); break;
          case 14: player.ToggleAudioDisplay(); break;
          case 15: player.SetVideoFilters(kFilters[pick(std::size(kFilters))]); break;
          case 16: player.SetVideoHook(pick(2) == 0); break;
          case 17: player.SetAudioHook(pick(2) == 0); break;
          case 18: player.SetFrameHook(pick(2) == 0); break;
          case 19: player.FlushQueue(); break;
          case 20: player.SetAspectRatio(pick(3) == 0 ? 0.0f : float(pick(30) + 5) / 10.0f); break;
          case 21:
            player.Stop(pick(2) == 0);
            ++stops;
            stopping = true;
            break;
          default: break;  // 22, 23: open below, outside this step's guard
        }
      }
      if (action >= 22 || (!player.HasVideoState() && pick(3) == 0)) {
        open(pick(2) == 0);
      }
      // Events arrive on the main thread between the host's calls.
      Watchdog::Scope guard(dog, what + " (serving the main thread)");
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pick(25));
      while (std::chrono::steady_clock::now() < until) CheckSynchronize(2);
    }
    {
      Watchdog::Scope guard(dog, "the final Stop(true)");
      player.Stop(true);
      EXPECT_FALSE(player.HasVideoState());
      test::WaitUntil([] { return false; }, 100ms);
      EXPECT_EQ(player.PlayState(), psStop);
    }
    EXPECT_EQ(count.offMainThread, 0);
    EXPECT_GE(count.fileOpen + count.openFailed, opens);
    std::fprintf(stderr,
                 "storm: %d steps, %d opens (%d reported open, %d failed, %d refused while the last was starting), %d stops, %d waited seeks, %d positions, "
                 "%d states, %d hook calls, longest guarded call %lld ms\n",
                 steps, opens, count.fileOpen.load(), count.openFailed.load(), refused, stops, waitedSeeks,
                 count.positions.load(), count.states.load(), count.hooks.load(),
                 static_cast<long long>(dog.Longest().count()));
  }
  GetLogger()->SetLogLevel(savedLevel);
}

}  // namespace
}  // namespace vantor
