#pragma once
// The picture a host receives when it paints the video itself (video driver vdHost) instead of
// handing SDL a window. Public: a host includes it through the player's header; it needs no media
// library, SDL or toolkit header.
#include <cstdint>
#include <memory>

namespace vantor {

// A picture converted for a host that paints it itself (video driver vdHost): 32 bits per pixel,
// each pixel one native-endian uint32 0xffRRGGBB (QImage::Format_RGB32), rows Stride bytes apart,
// letter-boxed with the back colour and subtitles drawn, as the SDL window would show it.
struct THostPicture {
  int Width = 0, Height = 0, Stride = 0;
  const std::uint8_t* Bits = nullptr;
  std::int64_t Number = 0;  // pictures delivered since the open, from 1
  double Time = 0;          // the picture's media time in seconds
};
// The buffer stays the host's while any copy of the reference is held; the engine then reuses it.
using THostPictureRef = std::shared_ptr<const THostPicture>;

}  // namespace vantor
