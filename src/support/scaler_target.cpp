#include "support/scaler_target.h"

#include <cstring>
#include <new>

#include "loader/av_api.h"

namespace vantor {

namespace {

constexpr int kScratchAlign = 64;
// Whole runs of this many pixels are what the scaler's vector code stores.
constexpr int kScalerRun = 16;

}  // namespace

int ScalerBufferSize(int pixFmt, int width, int height, int align) {
  const int size = avutil::av_image_get_buffer_size(AVPixelFormat(pixFmt), width, height, align);
  if (size < 0) return size;
  if (size > INT32_MAX - kScalerTailBytes) return AVERROR(EINVAL);
  return size + kScalerTailBytes;
}

bool ScalerWritesExactly(int width) { return width > 0 && width % kScalerRun == 0; }

void TScalerScratch::TFree::operator()(std::uint8_t* p) const {
  ::operator delete[](p, std::align_val_t(kScratchAlign));
}

bool TScalerScratch::Prepare(int pixFmt, int width, int height, std::uint8_t* planes[4], int lineSizes[4]) {
  // Rows of whole runs: given rows shorter than that, the scaler's direct YUV-to-RGB code leaves
  // out a row's last partial run (a picture 17 pixels wide in 24 bits lost its last column).
  const int runs = (width + kScalerRun - 1) / kScalerRun * kScalerRun;
  const int size = ScalerBufferSize(pixFmt, runs, height, kScratchAlign);
  if (size < 0) return false;
  if (!FBuffer || FSize < std::size_t(size)) {
    FBuffer.reset();
    FSize = 0;
    FBuffer.reset(static_cast<std::uint8_t*>(::operator new[](std::size_t(size), std::align_val_t(kScratchAlign),
                                                                std::nothrow)));
    if (!FBuffer) return false;
    FSize = std::size_t(size);
  }
  return avutil::av_image_fill_arrays(planes, lineSizes, FBuffer.get(), AVPixelFormat(pixFmt), runs, height,
                                      kScratchAlign) >= 0;
}

int ScaleExactly(SwsContext* ctx, const std::uint8_t* const src[], const int srcStride[], int srcHeight,
                 std::uint8_t* const dst[], const int dstStride[], int dstPixFmt, int dstWidth, int dstHeight,
                 TScalerScratch& scratch) {
  if (ScalerWritesExactly(dstWidth)) return swscale::sws_scale(ctx, src, srcStride, 0, srcHeight, dst, dstStride);
  std::uint8_t* planes[4] = {};
  int lines[4] = {};
  if (!scratch.Prepare(dstPixFmt, dstWidth, dstHeight, planes, lines)) return AVERROR(ENOMEM);
  const int rows = swscale::sws_scale(ctx, src, srcStride, 0, srcHeight, planes, lines);
  if (rows <= 0) return rows;
  // Only each row's pixels are copied, never the scratch's padding.
  const AVPixFmtDescriptor* desc = avutil::av_pix_fmt_desc_get(AVPixelFormat(dstPixFmt));
  int rowBytes[4] = {};
  if (!desc || avutil::av_image_fill_linesizes(rowBytes, AVPixelFormat(dstPixFmt), dstWidth) < 0)
    return AVERROR(EINVAL);
  for (int p = 0; p < 4; ++p) {
    if (!planes[p] || !dst[p] || rowBytes[p] <= 0) continue;
    const int planeRows = p == 1 || p == 2 ? -((-dstHeight) >> desc->log2_chroma_h) : dstHeight;
    for (int r = 0; r < planeRows; ++r)
      std::memcpy(dst[p] + std::ptrdiff_t(r) * dstStride[p], planes[p] + std::ptrdiff_t(r) * lines[p],
                  std::size_t(rowBytes[p]));
  }
  return rows;
}

}  // namespace vantor
