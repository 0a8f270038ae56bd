#pragma once
// A host that paints the pictures itself, for the reliability runs: VANTOR_STRESS_VIDEO=host has a
// run play with the video driver vdHost, and the painter takes each picture it is told of (on the main
// thread, like a widget) and reads all of it, as a painter copies it to the screen; the sanitizers
// then see any picture the engine frees or writes while the host holds it.
#include <atomic>
#include <cstdint>
#include <vector>

#include "player/viz_player.h"

namespace vantor::test {

// True when VANTOR_STRESS_VIDEO is "host".
bool HostVideoMode();

class HostPainter {
public:
  // Chooses vdHost and takes every picture announced.
  void Attach(TCustomPlayer& player);
  int Pictures() const { return pictures_; }

private:
  std::atomic<int> pictures_{0};
  std::vector<std::uint8_t> canvas_;        // main thread (the handler)
  std::atomic<std::uint32_t> checksum_{0};  // keeps the copies from being optimised away
};

}  // namespace vantor::test
