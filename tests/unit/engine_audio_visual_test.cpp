// The geometry of the sound views: which heights draw, and the transform size the spectrum uses.
#include <gtest/gtest.h>

#include "engine/audio_visual.h"

namespace vantor {
namespace {

TEST(EngineAudioVisual, TheHeightChoosesTheTransformSize) {
  struct Case {
    int height;
    bool draws;
    int bits, nb_freq;
  } cases[] = {{0, false, 0, 0}, {4, false, 0, 0},   {5, true, 4, 8},       {8, true, 4, 8},
               {9, true, 5, 16}, {333, true, 10, 512}, {480, true, 10, 512}, {513, true, 11, 1024}};
  for (const Case& c : cases) {
    const TVisualGeometry g = visual_geometry(c.height);
    EXPECT_EQ(g.draws, c.draws) << c.height;
    EXPECT_EQ(g.rdft_bits, c.bits) << c.height;
    EXPECT_EQ(g.nb_freq, c.nb_freq) << c.height;
    // Every row of the area gets its own frequency bin.
    if (g.draws) EXPECT_GE(g.nb_freq, c.height);
  }
}

}  // namespace
}  // namespace vantor
