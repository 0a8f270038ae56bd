// Network faults: a local server the test starts (TCP carrying a raw transport stream, HTTP carrying an
// MP4 file) that accepts and sends nothing, sends half and stalls, closes mid-stream, or sends garbage.
// In every case a stop from the main thread ends the playback without waiting for the network (the
// read time-out is long while it runs), the read time-out ends a stalled open or read with its
// message, each open says once how it ended, and nothing leaks (ASan builds). Stop(true) waits for the
// playback's threads and is meant to return within 100 ms; a read blocked in the network notices the
// abort only at FFmpeg's next interrupt poll (every 100 ms), and a loaded machine under a sanitizer
// is slower still, so the assertion is for a hang (2 s). Every stop's time is printed with whether
// it met the 100 ms, per case and in a table at the end of the suite.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "player/viz_player.h"
#include "support/logger.h"
#include "support/bad_media.h"
#include "support/media.h"
#include "support/playback.h"
#include "support/stress.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using test::FaultyServer;
using test::Watchdog;
using Clock = std::chrono::steady_clock;

// Counts the engine's log lines of interest from whatever thread logs them.
class LogCounter {
public:
  LogCounter() {
    saved_ = GetLogger()->LogLevel();
    GetLogger()->SetTriggerEventInMainThread(false);
    GetLogger()->SetLogLevel(llInfo);
    GetLogger()->SetOnLog([this](void*, std::uint32_t, TLogLevel, const std::string& text) {
      std::lock_guard<std::mutex> g(lock_);
      ++counts_[text];
    });
  }
  ~LogCounter() {
    GetLogger()->SetOnLog(nullptr);
    GetLogger()->SetLogLevel(saved_);
  }
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> g(lock_);
    return counts_[text];
  }

private:
  std::mutex lock_;
  std::map<std::string, int> counts_;
  TLogLevel saved_;
};

enum class Outcome { kOpenTimesOut, kReadTimesOut, kEndsAtTheCut, kFailsOrEnds };

struct Case {
  const char* name;
  FaultyServer::Protocol protocol;
  FaultyServer::Mode mode;
  Outcome outcome;
};

const Case kCases[] = {
    {"tcp_silent", FaultyServer::kTcp, FaultyServer::kSilent, Outcome::kOpenTimesOut},
    {"tcp_half_then_stall", FaultyServer::kTcp, FaultyServer::kHalfThenStall, Outcome::kReadTimesOut},
    {"tcp_close_mid_stream", FaultyServer::kTcp, FaultyServer::kCloseMidStream, Outcome::kEndsAtTheCut},
    {"tcp_garbage", FaultyServer::kTcp, FaultyServer::kGarbage, Outcome::kFailsOrEnds},
    {"http_silent", FaultyServer::kHttp, FaultyServer::kSilent, Outcome::kOpenTimesOut},
    {"http_half_then_stall", FaultyServer::kHttp, FaultyServer::kHalfThenStall, Outcome::kReadTimesOut},
    {"http_close_mid_stream", FaultyServer::kHttp, FaultyServer::kCloseMidStream, Outcome::kEndsAtTheCut},
    {"http_garbage", FaultyServer::kHttp, FaultyServer::kGarbage, Outcome::kFailsOrEnds},
};

class NetworkFaults : public ::testing::TestWithParam<Case> {
protected:
  void SetUp() override {
    test::PrepareHeadless(player);
    ASSERT_TRUE(player.AVLibLoaded()) << player.LastErrMsg();
    events.Attach(player);
    const Case& c = GetParam();
    content = test::ReadWholeFile(test::MediaPath(c.protocol == FaultyServer::kTcp ? test::kProgramTs.name
                                                                                      : test::kH264AacMp4.name));
    ASSERT_FALSE(content.empty());
  }
  void TearDown() override {
    Watchdog::Scope guard(dog, "the last Stop(true)");
    player.Stop(true);
    test::WaitUntil([&] { return !player.HasVideoState(); }, 5s);
  }
  // Stop(true) from the main thread, timed, with a read time-out far longer than any bound.
  std::chrono::milliseconds TimedStop() {
    player.SetReadTimeout(20000);
    Watchdog::Scope guard(dog, "Stop(true)");
    const auto t0 = Clock::now();
    player.Stop(true);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    EXPECT_FALSE(player.HasVideoState());
    EXPECT_LT(took, 2s) << GetParam().name;
    return took;
  }
  // Prints one stop's time and keeps it for the table.
  static void Report(const std::string& what, std::chrono::milliseconds took) {
    const bool met = took <= 100ms;
    std::fprintf(stderr, "%s: Stop(true) took %lld ms (%s 100 ms)\n", what.c_str(),
                 static_cast<long long>(took.count()), met ? "within" : "OVER");
    StopTimes().push_back({what, took});
  }
  static void TearDownTestSuite() {
    std::fprintf(stderr, "Stop(true) from the main thread, per case:\n");
    for (const auto& [what, took] : StopTimes())
      std::fprintf(stderr, "  %-50s %5lld ms  %s\n", what.c_str(), static_cast<long long>(took.count()),
                   took <= 100ms ? "within 100 ms" : "OVER 100 ms");
    StopTimes().clear();
  }
  static std::vector<std::pair<std::string, std::chrono::milliseconds>>& StopTimes() {
    static std::vector<std::pair<std::string, std::chrono::milliseconds>> times;  // main thread only
    return times;
  }
  int Reported() { return events.count(Kind::FileOpen) + events.count(Kind::OpenFailed); }

  using Kind = test::EventRecorder::Event::Kind;
  Watchdog dog{std::string("the network-faults case ") + GetParam().name};
  LogCounter log;
  test::EventRecorder events;
  TVIZezize player;
  std::string content;
};

// A stop while the fault is in progress: during the open for a silent server, during the stall or
// the cut otherwise. The read time-out is long, so only the stop can end it this soon.
TEST_P(NetworkFaults, AStopDuringTheFaultEndsThePlaybackAtOnce) {
  const Case& c = GetParam();
  FaultyServer server(c.protocol, c.mode, content);
  player.SetReadTimeout(20000);
  ASSERT_TRUE(player.TryOpen(server.Url("clip"), 0, false)) << player.LastErrMsg();
  {
    Watchdog::Scope guard(dog, "the server's first connection");
    ASSERT_TRUE(test::WaitUntil([&] { return server.Accepted() > 0; }, 10s));
  }
  // Into the fault: the half has been read, the cut or the garbage has arrived.
  test::WaitUntil([] { return false; }, 400ms);
  const auto took = TimedStop();
  const auto stopped = Clock::now();
  {
    Watchdog::Scope guard(dog, "the open's report after the stop");
    EXPECT_TRUE(test::WaitUntil([&] { return Reported() > 0 && !player.HasVideoState(); }, 10s));
  }
  // A stop during the open returns at once and the open ends by itself: how long that took.
  std::fprintf(stderr, "%s: the open reported %lld ms after the stop returned\n", c.name,
               static_cast<long long>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopped).count()));
  test::WaitUntil([] { return false; }, 100ms);
  EXPECT_EQ(Reported(), 1);
  if (c.outcome == Outcome::kOpenTimesOut) {
    EXPECT_EQ(events.count(Kind::OpenFailed), 1);
    EXPECT_GE(log.Count("connecting/reading canceled"), 1);
  }
  Report(std::string(c.name) + ", during the fault", took);
}

// Left alone, the read time-out ends a stalled open or read with its message; a cut or garbage ends
// the playback or fails the open, once, with a text.
TEST_P(NetworkFaults, TheReadTimeOutOrTheInputsEndFinishesThePlayback) {
  const Case& c = GetParam();
  FaultyServer server(c.protocol, c.mode, content);
  player.SetReadTimeout(1000);
  ASSERT_TRUE(player.TryOpen(server.Url("clip"), 0, false)) << player.LastErrMsg();
  {
    Watchdog::Scope guard(dog, "the open's report");
    ASSERT_TRUE(test::WaitUntil([&] { return Reported() > 0; }, 10s));
  }
  const bool opened = events.count(Kind::FileOpen) == 1;
  switch (c.outcome) {
    case Outcome::kOpenTimesOut:
      EXPECT_FALSE(opened);
      EXPECT_GE(log.Count("connecting/reading timeout"), 1);
      break;
    case Outcome::kReadTimesOut: {
      ASSERT_TRUE(opened) << player.LastErrMsg();
      Watchdog::Scope guard(dog, "the read time-out after the half");
      EXPECT_TRUE(test::WaitUntil([&] { return log.Count("connecting/reading timeout") > 0; }, 10s));
      break;
    }
    case Outcome::kEndsAtTheCut: {
      ASSERT_TRUE(opened) << player.LastErrMsg();
      Watchdog::Scope guard(dog, "the end of the playback at the cut");
      EXPECT_TRUE(test::WaitUntil([&] { return events.has_state(psEnd); }, 10s));
      break;
    }
    case Outcome::kFailsOrEnds: {
      Watchdog::Scope guard(dog, "the end of a playback of garbage");
      if (opened) {
        EXPECT_TRUE(test::WaitUntil([&] { return events.has_state(psEnd); }, 10s));
      }
      break;
    }
  }
  if (!opened) {
    EXPECT_FALSE(player.LastErrMsg().empty());
  }
  const auto took = TimedStop();
  test::WaitUntil([] { return false; }, 100ms);
  EXPECT_EQ(Reported(), 1);
  EXPECT_LE(events.count(Kind::OpenFailed), 1);
  std::fprintf(stderr, "%s: %s\n", c.name, opened ? "opened" : ("failed: " + player.LastErrMsg()).c_str());
  Report(std::string(c.name) + ", after the time-out or the end", took);
}

INSTANTIATE_TEST_SUITE_P(Faults, NetworkFaults, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantor
