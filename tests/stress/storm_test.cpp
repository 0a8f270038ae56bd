// Control storm: a seeded random sequence of every control a host has, from the main thread while the
// playback's events arrive: pause, resume, toggle, step, every seek form with and without waiting,
// speed, volume, mute, the stream-index setters, show mode, video and audio filters, filter commands
// sent and queued to both graphs (to the fixed filters, to the user's, to "all", and wrong ones),
// hooks on and off, flushes, stops and opens. The watchdog fails the run when a call or an awaited
// event takes longer than 5 s and prints the seed; VANTOR_STRESS_SEED replays a run,
// VANTOR_STRESS_STEPS sets its length (CI: 500; long form: 10,000 under ASan, 2,000 under TSan),
// VANTOR_STRESS_TRACE=1 prints each step and the log, VANTOR_STRESS_STACKS=1 has the watchdog print
// every thread's stack (gdb) before it ends a hung run. VANTOR_STRESS_VIDEO=host plays with a host
// that paints the pictures itself, and adds its resizes and keys to the controls (the plain run's
// sequence for a seed is unchanged).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "player/viz_player.h"
#include "platform/main_thread.h"
#include "support/host_painter.h"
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
const char* const kFilters[] = {"", "hflip", "negate", "scale=160:120", "not_a_filter", "hue", "eq,hue", "scale=160:120,eq"};
// Audio chains take effect at the next open.
const char* const kAudioFilters[] = {"", "volume=0.8", "volume=1.0,aresample=22050", "not_a_filter"};
const char* const kBadAudioFilters = "not_a_filter";

// What a filter command may answer, whatever the graph holds at that moment.
enum class Expect {
  kTrueWhenAGraphExists,  // addresses a filter every graph of its kind has
  kEither,                // depends on the user's chain in the graph right now
  kFalse,                 // wrong target, command or argument for every graph
};
struct FilterCommand {
  const char *target, *cmd, *arg;
  Expect expect;
};
// The video graph always holds player_buffer, player_crop and player_buffersink (and player_rotate
// with AutoRotate); the audio graph player_abuffer and player_abuffersink. Wrong arguments go to
// filters that keep their old setting when they refuse one: crop keeps the refused expression, which
// then fails every later command to it.
const FilterCommand kVideoCommands[] = {
    {"player_buffer", "ping", "", Expect::kTrueWhenAGraphExists},
    {"all", "ping", "", Expect::kTrueWhenAGraphExists},
    {"player_crop", "x", "0", Expect::kTrueWhenAGraphExists},
    {"player_crop", "w", "floor(in_w/4)*2", Expect::kTrueWhenAGraphExists},  // the picture changes size
    {"player_crop", "w", "floor(in_w/2)*2", Expect::kTrueWhenAGraphExists},
    {"hue", "s", "0", Expect::kEither},
    {"hue", "h", "90", Expect::kEither},
    {"hue", "enable", "gte(t,1)", Expect::kEither},
    {"eq", "brightness", "0.2", Expect::kEither},
    {"eq", "contrast", "1.5", Expect::kEither},
    {"scale", "w", "160", Expect::kEither},
    {"player_rotate", "angle", "0", Expect::kEither},
    {"all", "s", "1", Expect::kEither},
    {"nosuch", "s", "0", Expect::kFalse},                   // unknown target
    {"player_crop", "nosuch", "1", Expect::kFalse},         // unknown command
    {"player_rotate", "angle", "(", Expect::kFalse},        // bad argument
    {"hue", "s", "(", Expect::kFalse},
    {"player_buffersink", "enable", "1", Expect::kFalse},   // no timeline on a sink
    {"all", "nosuch", "", Expect::kFalse},
};
const FilterCommand kAudioCommands[] = {
    {"player_abuffer", "ping", "", Expect::kTrueWhenAGraphExists},
    {"all", "ping", "", Expect::kTrueWhenAGraphExists},
    {"volume", "volume", "0.5", Expect::kEither},
    {"volume", "volume", "1", Expect::kEither},
    {"volume", "enable", "lt(t,2)", Expect::kEither},
    {"all", "volume", "0.7", Expect::kEither},
    {"nosuch", "volume", "0", Expect::kFalse},
    {"player_abuffersink", "nosuch", "1", Expect::kFalse},
    {"volume", "volume", "(", Expect::kFalse},
    {"all", "nosuch", "", Expect::kFalse},
};

struct Counters {
  std::atomic<int> fileOpen{0}, openFailed{0}, positions{0}, states{0}, offMainThread{0}, hooks{0}, logLines{0};
};

// The logger's lines at info level, handed to `line` on the main thread, for the life of the object.
class MainThreadLog {
public:
  explicit MainThreadLog(std::function<void(const std::string&)> line) {
    TFFLogger* logger = GetLogger();
    savedLevel_ = logger->LogLevel();
    savedMainThread_ = logger->TriggerEventInMainThread();
    logger->SetLogLevel(llInfo);
    logger->SetTriggerEventInMainThread(true);
    logger->SetOnLog([line = std::move(line)](void*, std::uint32_t, TLogLevel, const std::string& text) { line(text); });
  }
  ~MainThreadLog() {
    TFFLogger* logger = GetLogger();
    logger->SetOnLog(nullptr);
    logger->SetTriggerEventInMainThread(savedMainThread_);
    logger->SetLogLevel(savedLevel_);
  }
  MainThreadLog(const MainThreadLog&) = delete;
  MainThreadLog& operator=(const MainThreadLog&) = delete;

private:
  TLogLevel savedLevel_;
  bool savedMainThread_;
};

// Answers of the filter commands: accepted, refused by the libraries, no graph.
struct CommandCounts {
  int accepted = 0, refused = 0, noGraph = 0;
};

TEST(ControlStorm, RandomControlsFromTheMainThreadNeverHangOrCrash) {
  const int steps = test::EnvInt("VANTOR_STRESS_STEPS", 500);
  const std::uint32_t seed =
      std::getenv("VANTOR_STRESS_SEED") ? std::uint32_t(std::strtoul(std::getenv("VANTOR_STRESS_SEED"), nullptr, 10))
                                        : std::random_device{}();
  const std::string reproduce = "VANTOR_STRESS_SEED=" + std::to_string(seed) + " VANTOR_STRESS_STEPS=" + std::to_string(steps);
  std::fprintf(stderr, "storm: %s\n", reproduce.c_str());
  SCOPED_TRACE(reproduce);
  std::mt19937 rng(seed);
  const bool trace = test::EnvInt("VANTOR_STRESS_TRACE", 0) != 0;  // one line per step
  Counters count;
  // The log reaches a handler on the main thread, as in a host: a thread that logs waits for the main
  // thread, which must never be waiting for a lock that thread holds. Info level takes the command
  // replies and the filters' answers to queued commands (logged by the decoding threads). Bad filter
  // chains and seeks past the end complain at length; a traced run prints what was said.
  MainThreadLog log([&](const std::string& text) {
    ++count.logLines;
    if (!IsMainThread()) ++count.offMainThread;
    if (trace) std::fprintf(stderr, "  log: %s\n", text.c_str());
  });
  auto pick = [&](int n) { return int(rng() % std::uint32_t(n)); };
  Watchdog dog(reproduce);

  const bool hostVideo = test::HostVideoMode();
  test::HostPainter painter;
  int hostKeys = 0;
  {
    TVIZezize player;
    test::PrepareHeadless(player);
    ASSERT_TRUE(player.AVLibLoaded()) << player.LastErrMsg();
    if (hostVideo) {
      painter.Attach(player);
      player.SetOnKeyDown([&](TComponent*, TKey, unsigned) {
        ++hostKeys;
        if (!IsMainThread()) ++count.offMainThread;
      });
    }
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

    int opens = 0, refused = 0, badChain = 0, stops = 0, waitedSeeks = 0;
    std::string audioChain;  // the AudioFilters the next open takes
    CommandCounts commands;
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
        // A bad audio chain leaves sound-only media nothing to play.
        if (!ok && audioChain == kBadAudioFilters &&
            player.LastErrMsg() == "Failed to open file \"" + path + "\" or configure filtergraph") {
          ++badChain;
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
    // A command's answer against what it addresses. Without a playback before and after the call
    // there was no graph to take it.
    auto command = [&](bool video, bool queue, const std::string& what) {
      const FilterCommand& c = video ? kVideoCommands[pick(std::size(kVideoCommands))]
                                     : kAudioCommands[pick(std::size(kAudioCommands))];
      const int flags = pick(4) == 0 ? 1 /* AVFILTER_CMD_FLAG_ONE */ : 0;
      const double at = double(pick(50)) / 10.0;
      if (trace)
        std::fprintf(stderr, "  %s %s command %s %s '%s' flags %d at %.1f\n", queue ? "queue" : "send",
                     video ? "video" : "audio", c.target, c.cmd, c.arg, flags, at);
      const bool before = player.HasVideoState();
      bool ok;
      if (video)
        ok = queue ? player.QueueVideoFilterCommand(c.target, c.cmd, c.arg, flags, at)
                   : player.SendVideoFilterCommand(c.target, c.cmd, c.arg, flags);
      else
        ok = queue ? player.QueueAudioFilterCommand(c.target, c.cmd, c.arg, flags, at)
                   : player.SendAudioFilterCommand(c.target, c.cmd, c.arg, flags);
      const std::string text = ok ? "" : player.LastErrMsg();
      const std::string prefix = queue ? "avfilter_graph_queue_command() failed: " : "avfilter_graph_send_command() failed: ";
      const std::string details = what + ": " + c.target + " " + c.cmd + " '" + c.arg + "' -> " + (ok ? "true" : text);
      if (ok) ++commands.accepted;
      else if (text == "filter is not available") ++commands.noGraph;
      else ++commands.refused;
      if (!ok) {
        // No graph, or the libraries' refusal; a queued command is checked when its time comes.
        EXPECT_TRUE(text == "filter is not available" || (!queue && text.rfind(prefix, 0) == 0)) << details;
      }
      if (!before && !player.HasVideoState()) {
        EXPECT_FALSE(ok) << details;
        EXPECT_EQ(text, "filter is not available") << details;
      }
      if (!queue && c.expect == Expect::kFalse) {
        EXPECT_FALSE(ok) << details;
      }
      if (c.expect == Expect::kTrueWhenAGraphExists && !ok) {
        EXPECT_EQ(text, "filter is not available") << details;
      }
    };
    open(true);
    for (int step = 0; step < steps; ++step) {
      const int action = pick(29);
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
          case 22: command(true, false, what); break;
          case 23: command(false, false, what); break;
          case 24: command(true, true, what); break;
          case 25: command(false, true, what); break;
          case 26:
            audioChain = kAudioFilters[pick(std::size(kAudioFilters))];
            player.SetAudioFilters(audioChain);
            break;
          default: break;  // 27, 28: open below, outside this step's guard
        }
      }
      if (action >= 27 || (!player.HasVideoState() && pick(3) == 0)) {
        open(pick(2) == 0);
      }
      if (hostVideo && pick(4) == 0) {
        // The host's widget is resized (odd sizes and tiny ones too) or forwards a key.
        Watchdog::Scope guard(dog, what + " (host resize or key)");
        if (pick(2)) {
          const int sizes[][2] = {{320, 240}, {641, 361}, {200, 300}, {1, 1}, {1280, 720}, {97, 1000}};
          const auto& size = sizes[pick(std::size(sizes))];
          player.SetHostPictureSize(size[0], size[1]);
        } else {
          player.HostKeyDown(pick(2) ? kKeySpace : kKeyRight, unsigned(pick(8)));
        }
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
                 "storm: %d steps, %d opens (%d reported open, %d failed, %d refused while the last was starting, "
                 "%d refused for a bad audio chain), %d stops, %d waited seeks, %d positions, "
                 "%d states, %d hook calls, %d log lines, filter commands %d accepted / %d refused / %d without a graph, "
                 "longest guarded call %lld ms\n",
                 steps, opens, count.fileOpen.load(), count.openFailed.load(), refused, badChain, stops, waitedSeeks,
                 count.positions.load(), count.states.load(), count.hooks.load(), count.logLines.load(), commands.accepted,
                 commands.refused, commands.noGraph, static_cast<long long>(dog.Longest().count()));
  }
  if (hostVideo) {
    std::fprintf(stderr, "storm: the host painted %d pictures and got %d keys\n", painter.Pictures(), hostKeys);
    EXPECT_GT(painter.Pictures(), 0) << "no picture reached the host";
  }
}

}  // namespace
}  // namespace vantor
