#pragma once
// The fixture of tests that play media with one headless player: the libraries loaded, SDL's headless
// drivers, a recorder of the player's events; the tear-down stops the player and lets what the stop
// queued for the main thread (the final psStop) arrive before the next test. Apart from playback.h,
// which the fuzz targets build without GoogleTest.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "player/viz_player.h"
#include "support/playback.h"

namespace vantor::test {

class HeadlessPlayback : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  bool WaitForState(TPlayState s, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Sound goes to `path` as raw interleaved 16-bit samples, through SDL's disk driver, which waits
  // `delayMs` after each buffer (about a buffer's duration keeps it in real time). Undone by the
  // tear-down.
  void UseDiskAudio(const std::string& path, int delayMs);

  EventRecorder events;  // outlives the player, whose last events it may still receive
  TVIZezize player;
};

}  // namespace vantor::test
