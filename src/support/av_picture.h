#pragma once
// A picture of the media libraries described by its planes: up to 8 plane pointers and their line
// sizes (bytes from one row to the next), laid out like AVFrame's data/linesize arrays so that a
// frame's planes can be handed over without including the libraries' headers here.
#include <cstdint>

namespace vantor {

struct TAVPicture {
  static constexpr int kPlanes = 8;
  std::uint8_t* data[kPlanes] = {};
  int linesize[kPlanes] = {};

  // Copies plane pointers and line sizes (for example a frame's data and linesize arrays).
  static TAVPicture FromPlanes(std::uint8_t* const* planes, const int* linesizes) {
    TAVPicture p;
    for (int i = 0; i < kPlanes; ++i) {
      p.data[i] = planes[i];
      p.linesize[i] = linesizes[i];
    }
    return p;
  }
};

}  // namespace vantor
