/*
 * Gives each test a headless player with its events recorded, then stops it, runs main-thread
 * calls until the latest state is psStop, and clears the process-wide disk audio variables.
 */
#include "support/playback_fixture.h"

#include <cstdlib>

namespace vantor::test {

void HeadlessPlayback::SetUp() {
  PrepareHeadless(player);
  ASSERT_TRUE(player.AVLibLoaded()) << player.LastErrMsg();
  events.Attach(player);
}

void HeadlessPlayback::TearDown() {
  player.Stop(true);
  // Waits only if playback was seen; a recorded psPlay also guarantees that back() has an element.
  if (events.has_state(psPlay)) WaitUntil([&] { return events.states().back() == psStop; }, std::chrono::seconds(5));
  unsetenv("SDL_DISKAUDIOFILE");
  unsetenv("SDL_DISKAUDIODELAY");
}

bool HeadlessPlayback::WaitForState(TPlayState s, std::chrono::milliseconds timeout) {
  return WaitUntil([&] { return events.has_state(s); }, timeout);
}

void HeadlessPlayback::UseDiskAudio(const std::string& path, int delayMs) {
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", std::to_string(delayMs).c_str(), 1);
  player.SetAudioDriver(adDisk);
}

}  // namespace vantor::test
