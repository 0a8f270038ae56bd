// Lifecycle: open, play a second and stop, over and over, across every generated medium and damaged
// copies, with the ways a host ends a playback mixed in: Stop(true), Stop(false) followed at once by
// the next open, a stop while the open is still under way, and the component destroyed while playing.
// Every call and awaited event runs under the watchdog; ASan+LSan builds turn crashes and leaks into
// failures. Long form: VANTOR_STRESS_CYCLES=1000 (scripts/stress.sh --long). VANTOR_STRESS_VIDEO=host
// runs it with a host that paints the pictures itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "player/viz_player.h"
#include "support/bad_media.h"
#include "support/host_painter.h"
#include "support/logger.h"
#include "support/media.h"
#include "support/playback.h"
#include "support/stress.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using test::Watchdog;

// What the host saw of one open: the failures with the text LastErrMsg held when each was reported.
struct OpenOutcome {
  std::mutex lock;
  int opened = 0;
  std::vector<std::string> failures;
  int stops = 0;
  void Attach(TCustomPlayer& player) {
    player.SetOnFileOpen([this](TComponent*, std::int64_t, int, int, int&, int&) {
      std::lock_guard<std::mutex> g(lock);
      ++opened;
    });
    player.SetOnOpenFailed([this, &player](TComponent*) {
      std::lock_guard<std::mutex> g(lock);
      failures.push_back(player.LastErrMsg());
    });
    player.SetOnState([this](TComponent*, TPlayState s) {
      std::lock_guard<std::mutex> g(lock);
      stops += s == psStop;
    });
  }
  void Reset() {
    std::lock_guard<std::mutex> g(lock);
    opened = 0;
    failures.clear();
    stops = 0;
  }
  int Opened() {
    std::lock_guard<std::mutex> g(lock);
    return opened;
  }
  std::vector<std::string> Failures() {
    std::lock_guard<std::mutex> g(lock);
    return failures;
  }
  int Stops() {
    std::lock_guard<std::mutex> g(lock);
    return stops;
  }
};

enum class Expect { kOpens, kFails, kEither };

struct Medium {
  std::string path;
  Expect expect;
  std::string failure;  // the text of an expected failure after "path: "
};

std::vector<Medium> Media(test::TempDir& dir) {
  std::vector<Medium> media;
  for (const std::string& name : test::PlayableMediaNames()) {
    const bool bad = name == test::kEmptyMp4 || name == test::kTextMp4;
    media.push_back({test::MediaPath(name), bad ? Expect::kFails : Expect::kOpens,
                     bad ? "Invalid data found when processing input" : ""});
  }
  // Damaged copies, deterministic by name: they may open or fail, but say which once.
  const std::pair<const char*, test::VariantSpec> damaged[] = {
      {test::kH264AacMp4.name, {test::DamageKind::kFlipHeader, 1}},
      {test::kH264AacMp4.name, {test::DamageKind::kZeroBlock, 113}},
      {test::kH264AacMp4.name, {test::DamageKind::kNoisePayload, 2}},
      {test::kProgramTs.name, {test::DamageKind::kTruncateAt, 700}},
      {test::kProgramTs.name, {test::DamageKind::kFlipMiddle, 3}},
      {test::kTaggedMkv.name, {test::DamageKind::kDuplicate, 4}},
      {test::kMpeg4Mp2Avi.name, {test::DamageKind::kFlipTail, 5}},
  };
  int serial = 0;
  for (const auto& [name, spec] : damaged) {
    const std::string source = name;
    const std::string path =
        dir.file("damaged_" + std::to_string(serial++) + "_" + test::VariantName(spec) + source.substr(source.rfind('.')));
    test::WriteFile(path, test::MakeVariant(test::ReadWholeFile(test::MediaPath(name)), spec));
    media.push_back({path, Expect::kEither, ""});
  }
  return media;
}

enum class Ending { kStopWait, kStopNoWaitThenOpen, kDestroyWhilePlaying, kStopWhileOpening };
const char* const kEndingNames[] = {"Stop(true)", "Stop(false) then TryOpen", "destroy while playing",
                                    "Stop(true) while opening"};

TEST(Lifecycle, OpenPlayStopCyclesOverEveryMediumEndCleanly) {
  const int cycles = test::EnvInt("VANTOR_STRESS_CYCLES", 50);
  test::TempDir dir;
  // The libraries' complaints about damaged files would fill the output; failures are checked through
  // the open-failed reports and LastErrMsg, which do not depend on the level.
  const TLogLevel savedLevel = GetLogger()->LogLevel();
  GetLogger()->SetLogLevel(llQuiet);
  OpenOutcome outcome;
  auto player = std::make_unique<TVIZezize>();
  test::PrepareHeadless(*player);
  ASSERT_TRUE(player->SDLLibLoaded()) << player->LastErrMsg();
  outcome.Attach(*player);
  // Each player its own painter: a destroyed player's may still be called for its last picture.
  std::vector<std::unique_ptr<test::HostPainter>> painters;
  auto paint = [&](TCustomPlayer& p) {
    if (!test::HostVideoMode()) return;
    painters.push_back(std::make_unique<test::HostPainter>());
    painters.back()->Attach(p);
  };
  paint(*player);
  const std::vector<Medium> media = Media(dir);
  Watchdog dog("VANTOR_STRESS_CYCLES=" + std::to_string(cycles));
  std::map<std::string, int> endings;
  int opened = 0, failed = 0;

  for (int cycle = 0; cycle < cycles; ++cycle) {
    const Medium& m = media[size_t(cycle) % media.size()];
    const auto ending = Ending(cycle % 4);
    SCOPED_TRACE("cycle " + std::to_string(cycle) + ": " + m.path + ", " + kEndingNames[int(ending)]);
    outcome.Reset();
    {
      Watchdog::Scope guard(dog, "TryOpen " + m.path);
      ASSERT_TRUE(player->TryOpen(m.path, 0, false)) << player->LastErrMsg();
    }
    if (ending == Ending::kStopWhileOpening) {
      {
        Watchdog::Scope guard(dog, "Stop(true) while opening " + m.path);
        player->Stop(true);
      }
      // The open ends one way or the other (canceled, or opened just before the stop), says so once,
      // and leaves nothing playing.
      {
        Watchdog::Scope guard(dog, "the report of an open stopped under way");
        ASSERT_TRUE(test::WaitUntil([&] { return outcome.Opened() + outcome.Failures().size() > 0; }, 10s));
        if (outcome.Opened() > 0) player->Stop(true);
        ASSERT_TRUE(test::WaitUntil([&] { return !player->HasVideoState(); }, 10s));
        test::WaitUntil([] { return false; }, 50ms);
      }
      EXPECT_EQ(outcome.Opened() + int(outcome.Failures().size()), 1);
      continue;
    }
    {
      Watchdog::Scope guard(dog, "awaiting the open of " + m.path);
      ASSERT_TRUE(test::WaitUntil([&] { return outcome.Opened() > 0 || !outcome.Failures().empty(); }, 10s));
    }
    const bool ok = outcome.Opened() > 0;
    ok ? ++opened : ++failed;
    if (m.expect == Expect::kOpens) {
      EXPECT_TRUE(ok) << outcome.Failures().front();
    } else if (m.expect == Expect::kFails) {
      EXPECT_FALSE(ok);
    }
    if (!ok) {
      // Reported once, with its text.
      test::WaitUntil([] { return false; }, 100ms);
      const std::vector<std::string> failures = outcome.Failures();
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_FALSE(failures[0].empty());
      if (!m.failure.empty()) {
        EXPECT_EQ(failures[0], m.path + ": " + m.failure);
      }
      EXPECT_EQ(outcome.Opened(), 0);
      continue;
    }
    test::WaitUntil([] { return false; }, 1s);  // play a second, serving the main thread's calls
    EXPECT_TRUE(outcome.Failures().empty()) << outcome.Failures().front();
    ++endings[kEndingNames[int(ending)]];
    switch (ending) {
      case Ending::kStopWait: {
        Watchdog::Scope guard(dog, "Stop(true) of " + m.path);
        player->Stop(true);
        EXPECT_FALSE(player->HasVideoState());
        break;
      }
      case Ending::kStopNoWaitThenOpen: {
        {
          Watchdog::Scope guard(dog, "Stop(false) then TryOpen of " + m.path);
          player->Stop(false);
          // The stop is under way: the next open waits for it to end, then opens.
          outcome.Reset();
          ASSERT_TRUE(player->TryOpen(m.path, 0, false)) << player->LastErrMsg();
        }
        {
          Watchdog::Scope guard(dog, "awaiting the open after Stop(false) of " + m.path);
          ASSERT_TRUE(test::WaitUntil([&] { return outcome.Opened() > 0; }, 10s));
        }
        Watchdog::Scope guard(dog, "Stop(false) and the teardown of " + m.path);
        player->Stop(false);
        ASSERT_TRUE(test::WaitUntil([&] { return !player->HasVideoState(); }, 10s));
        break;
      }
      case Ending::kDestroyWhilePlaying: {
        {
          Watchdog::Scope guard(dog, "destroying the player while playing " + m.path);
          player.reset();
        }
        player = std::make_unique<TVIZezize>();
        test::PrepareHeadless(*player);
        ASSERT_TRUE(player->SDLLibLoaded()) << player->LastErrMsg();
        outcome.Attach(*player);
        paint(*player);
        break;
      }
      case Ending::kStopWhileOpening:
        break;
    }
    if (ending != Ending::kDestroyWhilePlaying) {
      // The teardown ends with psStop, reported to the host.
      Watchdog::Scope guard(dog, "psStop after the stop of " + m.path);
      EXPECT_TRUE(test::WaitUntil([&] { return player->PlayState() == psStop && outcome.Stops() > 0; }, 10s))
          << "state " << player->PlayState() << " after the stop";
    }
  }
  {
    Watchdog::Scope guard(dog, "the final Stop(true)");
    player->Stop(true);
    player.reset();
  }
  GetLogger()->SetLogLevel(savedLevel);
  std::fprintf(stderr, "lifecycle: %d cycles over %zu media, %d opened, %d failed to open; ", cycles, media.size(),
               opened, failed);
  for (const auto& [name, n] : endings) std::fprintf(stderr, "%s %d, ", name.c_str(), n);
  std::fprintf(stderr, "longest guarded call %lld ms\n", static_cast<long long>(dog.Longest().count()));
  if (test::HostVideoMode()) {
    int pictures = 0;
    for (const auto& painter : painters) pictures += painter->Pictures();
    std::fprintf(stderr, "lifecycle: the host painted %d pictures\n", pictures);
    EXPECT_GT(pictures, 0) << "no picture reached the host";
  }
}

}  // namespace
}  // namespace vantor
