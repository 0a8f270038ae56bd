// Windows open every time on an X server that resets whenever its last client leaves (Xvfb's
// default, and some kiosk servers'): a player that is the server's only client opens SDL's own window
// 50 times in a row, and each of its playbacks quits and restarts SDL.
#include <gtest/gtest.h>

#include "platform/environment.h"
#include "support/media.h"
#include "support/playback.h"
#include "support/xvfb.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;

TEST(WindowReopen, FiftyWindowsInARowAllOpenOnAServerThatResetsWhenIdle) {
  test::XvfbServer xvfb("640x480x24", /*ResetWhenIdle=*/true);
  ASSERT_TRUE(xvfb.Running()) << xvfb.Error();
  const auto savedDisplay = GetEnv("DISPLAY");
  SetEnv("DISPLAY", xvfb.Display());
  {
    TVIZezize player;
    test::PrepareHeadless(player);
    ASSERT_TRUE(player.AVLibLoaded()) << player.LastErrMsg();
    player.SetVideoDriver(vdDirectDraw);  // x11: a window of SDL's own
    int failed = 0;
    std::string firstError;
    for (int i = 0; i < 50; ++i) {
      if (!player.Open(test::MediaPath(test::kH264AacMp4.name), 0)) {
        if (failed++ == 0) firstError = "window " + std::to_string(i + 1) + ": " + player.LastErrMsg();
        continue;
      }
      EXPECT_TRUE(test::WaitUntil([&] { return player.CurrentPTS() > 0; }, 20s)) << "window " << i + 1;
      player.Stop(true);
    }
    EXPECT_EQ(failed, 0) << firstError;
  }
  if (savedDisplay) SetEnv("DISPLAY", *savedDisplay);
  else RemoveEnv("DISPLAY");
}

}  // namespace
}  // namespace vantor
