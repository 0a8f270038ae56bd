// Where the scaler writes: conversions into memory that is not ours (a screen surface, an overlay,
// a caller's picture) stay inside each row, and buffers of our own have room for its overrun.
// Destinations end at an inaccessible page: the scaler's vector code is not instrumented, so
// AddressSanitizer would not see it write past them.
#include "support/scaler_target.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "loader/av_api.h"
#include "loader/ff_loader.h"
#include "support/guarded_memory.h"

namespace vantor {
namespace {

using test::GuardedBlock;
using test::RunsInsideGuards;

std::vector<int> TableWidths() {
  std::vector<int> widths;
  for (int w = 2; w <= 64; ++w) widths.push_back(w);
  for (int w : {202, 203, 352, 360, 640, 720, 854, 1080, 1280, 1918, 1920}) widths.push_back(w);
  return widths;
}

// A source picture allocated by the libraries (padded as decoders' are), filled with a pattern.
struct Source {
  std::uint8_t* data[4] = {};
  int lines[4] = {};
  Source(AVPixelFormat fmt, int w, int h) {
    EXPECT_GE(avutil::av_image_alloc(data, lines, w, h, fmt, 64), 0);
    const AVPixFmtDescriptor* desc = avutil::av_pix_fmt_desc_get(fmt);
    for (int p = 0; p < 4 && data[p]; ++p) {
      const int rows = p == 1 || p == 2 ? -((-h) >> desc->log2_chroma_h) : h;
      for (int r = 0; r < rows; ++r)
        for (int i = 0; i < lines[p]; ++i) data[p][std::size_t(r) * lines[p] + i] = std::uint8_t(r * 7 + i * 13 + p * 50);
    }
  }
  ~Source() { avutil::av_freep(&data[0]); }
};

struct Conversion {
  const char* what;  // the path that converts this way
  AVPixelFormat from, to;
  int flags;
  int scaleNum, scaleDen;  // source size = destination size * num / den
};

const Conversion kConversions[] = {
    {"display, same size, 32 bits", AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR0, SWS_POINT, 1, 1},
    {"display, same size, 32 bits RGB", AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB0, SWS_POINT, 1, 1},
    {"display, same size, 24 bits", AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR24, SWS_POINT, 1, 1},
    {"display, same size, 16 bits", AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB565, SWS_POINT, 1, 1},
    {"display, same size, 15 bits", AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB555, SWS_POINT, 1, 1},
    {"display, enlarged", AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR0, SWS_POINT, 2, 3},
    {"display, reduced", AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB565, SWS_POINT, 3, 2},
    {"bitmap, 32 bits", AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA, SWS_BICUBIC, 1, 1},
    {"bitmap, 24 bits", AV_PIX_FMT_YUV422P, AV_PIX_FMT_BGR24, SWS_BICUBIC, 1, 1},
    {"hook back into the overlay", AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P, SWS_BICUBIC, 1, 1},
    {"overlay from another format", AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV420P, SWS_BICUBIC, 1, 1},
    {"subtitle rectangle", AV_PIX_FMT_PAL8, AV_PIX_FMT_YUVA420P, SWS_BICUBIC, 1, 1},
};

class ScalerTargetTest : public testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(FFLoader->Load(DecoderLibraries)) << FFLoader->LastErrMsg(); }
};

// The destination is a screen surface 5 pixels wider than the picture, which sits at its right
// edge: its last row ends where the memory does, and a row that runs over lands on the next row's
// border. Each plane of a planar destination is a block of its own with rows of exactly its pixels.
TEST_F(ScalerTargetTest, ConvertsIntoAForeignDestinationWithoutTouchingAnythingElse) {
  TScalerScratch scratch;
  for (const Conversion& c : kConversions) {
    const AVPixFmtDescriptor* desc = avutil::av_pix_fmt_desc_get(c.to);
    const bool packed = avutil::av_pix_fmt_desc_get(c.to)->nb_components >= 3 && !(desc->flags & AV_PIX_FMT_FLAG_PLANAR);
    for (int w : TableWidths()) {
      const int h = w % 3 == 0 ? 17 : 16;
      const int sw = std::max(2, w * c.scaleNum / c.scaleDen), sh = std::max(2, h * c.scaleNum / c.scaleDen);
      SCOPED_TRACE(std::string(c.what) + ", width " + std::to_string(w));
      Source src(c.from, sw, sh);
      SwsContext* ctx = swscale::sws_getContext(sw, sh, c.from, w, h, c.to, c.flags, nullptr, nullptr, nullptr);
      ASSERT_NE(ctx, nullptr);
      // What the scaler writes when given room: the expected pixels.
      std::uint8_t* ref[4] = {};
      int refLines[4] = {};
      ASSERT_GE(avutil::av_image_alloc(ref, refLines, w + 64, h + 2, c.to, 64), 0);
      ASSERT_GT(swscale::sws_scale(ctx, src.data, src.lines, 0, sh, ref, refLines), 0);

      int rowBytes[4] = {};
      ASSERT_GE(avutil::av_image_fill_linesizes(rowBytes, c.to, w), 0);
      std::vector<std::unique_ptr<GuardedBlock>> blocks;
      std::uint8_t* dst[4] = {};
      int dstLines[4] = {};
      const int border = packed ? 5 * desc->comp[0].step : 0;
      for (int p = 0; p < 4 && rowBytes[p] > 0; ++p) {
        const int rows = p == 1 || p == 2 ? -((-h) >> desc->log2_chroma_h) : h;
        dstLines[p] = border + rowBytes[p];
        blocks.push_back(std::make_unique<GuardedBlock>(std::size_t(rows) * dstLines[p]));
        std::memset(blocks.back()->data(), 0xA5, blocks.back()->size());
        dst[p] = blocks.back()->data() + border;
      }
      int rows = 0;
      EXPECT_TRUE(RunsInsideGuards([&] {
        rows = ScaleExactly(ctx, src.data, src.lines, sh, dst, dstLines, c.to, w, h, scratch);
      })) << "wrote past the end of the destination";
      EXPECT_EQ(rows, h);
      for (int p = 0; p < 4 && rowBytes[p] > 0; ++p) {
        const int planeRows = p == 1 || p == 2 ? -((-h) >> desc->log2_chroma_h) : h;
        int borderWrites = 0, wrongRows = 0;
        for (int r = 0; r < planeRows; ++r) {
          const std::uint8_t* row = dst[p] + std::ptrdiff_t(r) * dstLines[p];
          for (int i = 1; i <= border; ++i) borderWrites += row[-i] != 0xA5;
          wrongRows += std::memcmp(row, ref[p] + std::ptrdiff_t(r) * refLines[p], std::size_t(rowBytes[p])) != 0;
        }
        EXPECT_EQ(borderWrites, 0) << "plane " << p << ": pixels beside the picture were written";
        EXPECT_EQ(wrongRows, 0) << "plane " << p << ": rows differ from the scaler's own";
      }
      avutil::av_freep(&ref[0]);
      swscale::sws_freeContext(ctx);
    }
  }
}

// Buffers of our own take the scaler straight in: ScalerBufferSize leaves it the room it runs
// over, and where ScalerWritesExactly says so it needs none.
TEST_F(ScalerTargetTest, OwnBuffersHoldTheScalersOverrun) {
  for (const Conversion& c : kConversions) {
    for (int w : TableWidths()) {
      const int h = 16;
      const int sw = std::max(2, w * c.scaleNum / c.scaleDen), sh = std::max(2, h * c.scaleNum / c.scaleDen);
      SCOPED_TRACE(std::string(c.what) + ", width " + std::to_string(w));
      Source src(c.from, sw, sh);
      SwsContext* ctx = swscale::sws_getContext(sw, sh, c.from, w, h, c.to, c.flags, nullptr, nullptr, nullptr);
      ASSERT_NE(ctx, nullptr);
      for (const bool exact : {false, true}) {
        if (exact && !ScalerWritesExactly(w)) continue;
        const int size = exact ? avutil::av_image_get_buffer_size(c.to, w, h, 1) : ScalerBufferSize(c.to, w, h, 1);
        ASSERT_GT(size, 0);
        GuardedBlock block{std::size_t(size)};
        std::uint8_t* planes[4] = {};
        int lines[4] = {};
        ASSERT_GE(avutil::av_image_fill_arrays(planes, lines, block.data(), c.to, w, h, 1), 0);
        EXPECT_TRUE(RunsInsideGuards([&] { swscale::sws_scale(ctx, src.data, src.lines, 0, sh, planes, lines); }))
            << (exact ? "an exact buffer was overrun" : "the tail room was too small");
      }
      swscale::sws_freeContext(ctx);
    }
  }
}

}  // namespace
}  // namespace vantor
