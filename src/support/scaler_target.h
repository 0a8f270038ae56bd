#pragma once
// Where the media libraries' scaler may write, and how to keep it inside a destination.
//
// The scaler's vector code stores whole runs of pixels: a row is written up to the next multiple
// of 16 pixels (measured with the 5.1 libraries over every width from 2 to 64 and the usual ones up
// to 1920: up to 15 pixels, 60 bytes at 4 bytes a pixel, past the row's end). Inside a picture the
// extra pixels land in the next row, which is written afterwards; after the last row they land
// past the picture. Rows of a multiple of 16 pixels are written exactly, in every format the pack
// converts into, scaled or not, whatever the destination's alignment.
//
// So a buffer of our own gets kScalerTailBytes more than its picture needs (ScalerBufferSize), and
// a destination that is not ours (a screen surface, an overlay, a caller's bitmap or picture) is
// written through ScaleExactly, which goes straight into it only where the scaler writes exactly
// and otherwise converts into a scratch picture and copies the pixels across.
//
// Threads: a TScalerScratch belongs to the one thread that converts with it.
#include <cstddef>
#include <cstdint>
#include <memory>

struct SwsContext;

namespace vantor {

// Room after the last row of a buffer the scaler converts into: its longest run past a row's end
// (15 pixels of 4 bytes) rounded up to the 64 bytes the libraries align their own buffers to.
inline constexpr int kScalerTailBytes = 64;

// Bytes for a `width` x `height` picture of AVPixelFormat `pixFmt` whose rows are aligned to `align`
// bytes, with the scaler's tail room after it; negative (a media-library error) for an invalid size.
int ScalerBufferSize(int pixFmt, int width, int height, int align);

// True when the scaler writes rows of `width` pixels without going past their end.
bool ScalerWritesExactly(int width);

// A picture buffer the scaler can overrun: it grows as needed and never shrinks.
class TScalerScratch {
public:
  // Lays a `width` x `height` picture of `pixFmt` over the buffer, its rows long enough for whole
  // runs of the scaler and aligned to 64 bytes; false when the size is invalid or the memory cannot
  // be had.
  bool Prepare(int pixFmt, int width, int height, std::uint8_t* planes[4], int lineSizes[4]);
  std::size_t Capacity() const { return FSize; }

private:
  struct TFree {
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t[], TFree> FBuffer;
  std::size_t FSize = 0;
};

// sws_scale of source rows 0 .. `srcHeight` into `dst`, a `dstWidth` x `dstHeight` picture of
// `dstPixFmt` of which nothing beyond each row's pixels may be written. The result is sws_scale's
// (rows written), or negative when the scratch picture cannot be made.
int ScaleExactly(SwsContext* ctx, const std::uint8_t* const src[], const int srcStride[], int srcHeight,
                 std::uint8_t* const dst[], const int dstStride[], int dstPixFmt, int dstWidth, int dstHeight,
                 TScalerScratch& scratch);

}  // namespace vantor
