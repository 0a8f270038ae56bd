// The host keeps its signal handling: whatever SIGINT and SIGTERM did before an open (the default,
// ignored, or a handler of the host's own), they still do while the player plays, and after a second
// open that restarts SDL. SDL would otherwise put its own handlers on the default ones, and a Ctrl+C
// or a SIGTERM would stop the media instead of the program.
#include <gtest/gtest.h>

#include <csignal>

#include "support/media.h"
#include "support/playback.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;

void HostHandler(int) {}

struct Disposition {
  const char* name;
  void (*handler)(int);
};

void (*CurrentHandler(int sig))(int) {
  struct sigaction now {};
  sigaction(sig, nullptr, &now);
  return now.sa_handler;
}

TEST(HostSignals, AnOpenLeavesTheHostsDispositionsOfSigintAndSigterm) {
  const Disposition dispositions[] = {{"default", SIG_DFL}, {"ignored", SIG_IGN}, {"host's handler", HostHandler}};
  for (const Disposition& d : dispositions) {
    SCOPED_TRACE(d.name);
    struct sigaction saved_int {}, saved_term {};
    struct sigaction set {};
    set.sa_handler = d.handler;
    sigemptyset(&set.sa_mask);
    sigaction(SIGINT, &set, &saved_int);
    sigaction(SIGTERM, &set, &saved_term);
    {
      test::EventRecorder events;
      TVIZezize player;
      test::PrepareHeadless(player);
      ASSERT_TRUE(player.AVLibLoaded()) << player.LastErrMsg();
      events.Attach(player);
      for (int open = 1; open <= 2; ++open) {
        SCOPED_TRACE("open " + std::to_string(open));
        ASSERT_TRUE(player.Open(test::MediaPath(test::kH264AacMp4.name), 0)) << player.LastErrMsg();
        EXPECT_TRUE(test::WaitUntil([&] { return player.CurrentPTS() > 0; }, 20s));
        EXPECT_EQ(CurrentHandler(SIGINT), d.handler);
        EXPECT_EQ(CurrentHandler(SIGTERM), d.handler);
      }
      player.Stop(true);
      EXPECT_EQ(CurrentHandler(SIGINT), d.handler);
      EXPECT_EQ(CurrentHandler(SIGTERM), d.handler);
    }
    sigaction(SIGINT, &saved_int, nullptr);
    sigaction(SIGTERM, &saved_term, nullptr);
  }
}

}  // namespace
}  // namespace vantor
