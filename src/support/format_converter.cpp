#include "support/format_converter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "loader/av_api.h"
#include "loader/ff_loader.h"
#include "platform/cpu.h"
#include "platform/exception.h"

namespace vantor {

namespace {

struct TFormatRow {
  TBMPPixelFormat BMPPixFmt;
  int BitsPixel;
  AVPixelFormat AVPixFmt;
};

// A 15- or 16-bit DIB keeps red in its high bits, which the libraries call RGB555/RGB565 (their BGR
// variants keep blue there and would swap red and blue in the bitmap). BGR24 and BGRA name bytes in
// memory order, which is the DIB's B, G, R. BGR8 (blue in the high bits) is read through the
// bitmap's palette, which the converter fills to match it.
constexpr TFormatRow kFormatTable[] = {
    {pf8bit, 8, AV_PIX_FMT_BGR8},
    {pf15bit, 16, AV_PIX_FMT_RGB555LE},
    {pf16bit, 16, AV_PIX_FMT_RGB565LE},
    {pf24bit, 24, AV_PIX_FMT_BGR24},
    {pf32bit, 32, AV_PIX_FMT_BGRA},
};

// The intermediate picture's rows are aligned like the bitmap's: to 32 bits.
constexpr int kRowAlign = 4;

std::string Format(const char* format, int value) {
  char text[96];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// `APicture` read from its bottom row up: every plane starts at its last row and steps back. False
// where that is not the same picture upside down: a height that splits a row of subsampled chroma
// (the rows would pair with the wrong chroma), or planes the picture does not have.
bool FlippedRows(const TAVPicture& APicture, int APixFmt, int AHeight, TAVPicture& AFlipped) {
  const AVPixFmtDescriptor* desc = avutil::av_pix_fmt_desc_get(AVPixelFormat(APixFmt));
  if (!desc || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) || AHeight % (1 << desc->log2_chroma_h) != 0) return false;
  int planes = 0;
  for (int c = 0; c < desc->nb_components; ++c) planes = std::max(planes, desc->comp[c].plane + 1);
  if (planes <= 0 || planes > 4) return false;
  AFlipped = APicture;  // a palette (data[1] of paletted formats) is no plane and stays as it is
  for (int p = 0; p < planes; ++p) {
    if (!APicture.data[p]) return false;
    const int rows = p == 1 || p == 2 ? -((-AHeight) >> desc->log2_chroma_h) : AHeight;
    AFlipped.data[p] = APicture.data[p] + std::ptrdiff_t(rows - 1) * APicture.linesize[p];
    AFlipped.linesize[p] = -APicture.linesize[p];
  }
  return true;
}

// The scaler entries and the allocator must be bound before any conversion.
bool LibrariesReady(std::string& errMsg) {
  errMsg = FFLoader->NotLoadedText({avUtil, swScale});
  return errMsg.empty();
}

bool KnownPixFmt(int pixFmt) { return avutil::av_pix_fmt_desc_get(AVPixelFormat(pixFmt)) != nullptr; }

const uint8_t* const* SourcePlanes(const TAVPicture* p) { return const_cast<const uint8_t* const*>(p->data); }

}  // namespace

TPalette BGR8Palette() {
  TPalette p;
  for (int i = 0; i < 256; ++i)
    p[i] = {std::uint8_t((i >> 6) * 85), std::uint8_t(((i >> 3) & 7) * 36), std::uint8_t((i & 7) * 36), 0};
  return p;
}

TFormatConverter::TFormatConverter() : FBitmap(std::make_unique<TBitmap>()) {
  FBMPPixFmt = pf32bit;
  Reset();
  Fsws_flags = SWS_BICUBIC;
}

TFormatConverter::~TFormatConverter() {
  // After the libraries were unloaded the entries are empty; leaking beats calling through them.
  if (FRGBBuffer && avutil::av_free) avutil::av_free(FRGBBuffer);
}

void TFormatConverter::Reset() {
  FDIB = TDIB{};
  FRGBPicture = TAVPicture{};
  FRGBPictureRef = nullptr;
  for (const TFormatRow& row : kFormatTable) {
    if (row.BMPPixFmt == FBMPPixFmt) {
      FBitsPixel = row.BitsPixel;
      FAVPixFmt = row.AVPixFmt;
    }
  }
  FBitmap->SetPixelFormat(FBMPPixFmt);
  if (FBMPPixFmt == pf8bit) FBitmap->SetPalette(BGR8Palette());
}

void TFormatConverter::SetBitsPixel(int value) {
  if (value == FBitsPixel) return;
  switch (value) {
    case 8: FBMPPixFmt = pf8bit; break;
    case 15: FBMPPixFmt = pf15bit; break;
    case 16: FBMPPixFmt = pf16bit; break;
    case 24: FBMPPixFmt = pf24bit; break;
    case 32: FBMPPixFmt = pf32bit; break;
    default: throw Exception(Format("Invalid BitsPixel %d", value));
  }
  Reset();
}

void TFormatConverter::SetBMPPixFmt(TBMPPixelFormat value) {
  if (value == FBMPPixFmt) return;
  if (value < pf8bit || value > pf32bit) throw Exception(Format("Invalid PixelFormat %d", int(value)));
  FBMPPixFmt = value;
  Reset();
}

void TFormatConverter::SetSourceColours(int APixFmt, int AWidth, int AHeight, int AFlags, int AColorSpace,
                                        int AColorRange) {
  const AVPixFmtDescriptor* desc = avutil::av_pix_fmt_desc_get(AVPixelFormat(APixFmt));
  if (!desc || (desc->flags & AV_PIX_FMT_FLAG_RGB) || desc->nb_components < 3) return;
  // The scaler's own choice is BT.601 at limited range for every picture: HD pictures came out with
  // wrong colours (a BT.709 red as 232,0,1) and full-range ones with washed-out blacks and whites.
  int matrix;
  switch (AColorSpace) {
    case AVCOL_SPC_BT709: matrix = SWS_CS_ITU709; break;
    case AVCOL_SPC_FCC: matrix = SWS_CS_FCC; break;
    case AVCOL_SPC_SMPTE240M: matrix = SWS_CS_SMPTE240M; break;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: matrix = SWS_CS_BT2020; break;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: matrix = SWS_CS_ITU601; break;
    default: matrix = AWidth >= 1280 || AHeight > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601; break;
  }
  // The yuvj formats are full range by definition, whatever the frame says.
  const bool jpegFormat = APixFmt == AV_PIX_FMT_YUVJ420P || APixFmt == AV_PIX_FMT_YUVJ422P ||
                          APixFmt == AV_PIX_FMT_YUVJ444P || APixFmt == AV_PIX_FMT_YUVJ440P ||
                          APixFmt == AV_PIX_FMT_YUVJ411P;
  const int range = jpegFormat || AColorRange == AVCOL_RANGE_JPEG ? 1 : 0;
  if (FtoRGBDetailsCtx == FtoRGB_convert_ctx.get() && FtoRGBDetailsFmt == APixFmt && FtoRGBDetailsWidth == AWidth &&
      FtoRGBDetailsHeight == AHeight && FtoRGBDetailsFlags == AFlags && FtoRGBMatrix == matrix &&
      FtoRGBRange == range)
    return;
  const int* coefficients = swscale::sws_getCoefficients(matrix);
  if (swscale::sws_setColorspaceDetails(FtoRGB_convert_ctx.get(), coefficients, range, coefficients, 1, 0, 1 << 16,
                                        1 << 16) < 0)
    return;  // the scaler keeps its defaults for this conversion
  FtoRGBDetailsCtx = FtoRGB_convert_ctx.get();
  FtoRGBDetailsFmt = APixFmt;
  FtoRGBDetailsWidth = AWidth;
  FtoRGBDetailsHeight = AHeight;
  FtoRGBDetailsFlags = AFlags;
  FtoRGBMatrix = matrix;
  FtoRGBRange = range;
}

bool TFormatConverter::Fail(const std::string& text) {
  FLastErrMsg = text;
  return false;
}

bool TFormatConverter::PictureToRGB(const TAVPicture* APicture, int APixFmt, int AWidth, int AHeight,
                                    bool AUpdateBitmap, int AColorSpace, int AColorRange) {
  FRGBPictureRef = nullptr;
  FDIB = TDIB{};
  if (!APicture || AWidth <= 0 || AHeight <= 0) {
    FBitmap->SetSize(std::max(AWidth, 0), std::max(AHeight, 0));
    return Fail("Invalid picture size");
  }
  FBitmap->SetSize(AWidth, AHeight);

  if (NeedsConversion(APicture, APixFmt, AWidth, AHeight)) {
    if (!LibrariesReady(FLastErrMsg)) return false;
    // With the scaler's tail room: a picture 360 pixels wide was written 32 bytes past an exact
    // buffer, and the heap broke.
    const int size = ScalerBufferSize(FAVPixFmt, AWidth, AHeight, kRowAlign);
    if (size < 0) return Fail("Invalid picture size");
    if (!FRGBBuffer || FRGBBufSize < size) {
      avutil::av_free(FRGBBuffer);
      // Zeroed: the DIB description exposes the row padding, which the scaler writes only where a
      // row's last run spills over.
      FRGBBuffer = static_cast<std::uint8_t*>(avutil::av_mallocz(std::size_t(size)));
      FRGBBufSize = FRGBBuffer ? size : 0;
      if (!FRGBBuffer) return Fail("Cannot allocate the RGB buffer");
    }
    FRGBPicture = TAVPicture{};
    avutil::av_image_fill_arrays(FRGBPicture.data, FRGBPicture.linesize, FRGBBuffer, AVPixelFormat(FAVPixFmt),
                                 AWidth, AHeight, kRowAlign);

    SwsContext* ctx = ToRGBContext(APixFmt, AWidth, AHeight, AColorSpace, AColorRange);
    if (!ctx) return false;
    const int rows = swscale::sws_scale(ctx, SourcePlanes(APicture), APicture->linesize, 0, AHeight, FRGBPicture.data,
                                        FRGBPicture.linesize);
    ClearMMXState();
    if (rows <= 0) return Fail("Cannot convert the picture to RGB");
    FRGBPictureRef = &FRGBPicture;
  } else {
    // Only the plane pointers are kept: the caller's descriptor may be a temporary.
    FSourcePicture = *APicture;
    FRGBPictureRef = &FSourcePicture;
  }

  FDIB.bmType = 0;
  FDIB.bmWidth = AWidth;
  FDIB.bmHeight = AHeight;
  FDIB.bmWidthBytes = FRGBPictureRef->linesize[0];
  FDIB.bmPlanes = 1;
  FDIB.bmBitsPixel = std::uint16_t(FBitsPixel);
  FDIB.bmBits = FRGBPictureRef->data[0];

  if (AUpdateBitmap) return RGBToBitmap();
  return true;
}

bool TFormatConverter::NeedsConversion(const TAVPicture* APicture, int APixFmt, int AWidth, int AHeight) const {
  return APixFmt != FAVPixFmt || (AWidth % 2) != 0 || (AHeight % 2) != 0 ||
         APicture->linesize[0] != BytesPerScanline(AWidth, FBitsPixel);
}

SwsContext* TFormatConverter::ToRGBContext(int APixFmt, int AWidth, int AHeight, int AColorSpace, int AColorRange) {
  // An unknown format number never reaches the scaler, which indexes its tables with it.
  if (!KnownPixFmt(APixFmt)) {
    Fail("Cannot initialize the toRGB conversion context");
    return nullptr;
  }
  // The scaler's vector YUV-to-RGB converter writes whole runs of 8 pixels and leaves out a last,
  // partial run that the row has no room for: a picture 854 pixels wide lost its right-most 6
  // columns. Exact rounding keeps the scaler on its general path, which writes every pixel.
  const int flags = AWidth % 8 != 0 ? Fsws_flags | SWS_ACCURATE_RND : Fsws_flags;
  // The cached-context call frees the old context when it makes a new one.
  FtoRGB_convert_ctx.reset(swscale::sws_getCachedContext(FtoRGB_convert_ctx.release(), AWidth, AHeight,
                                                         AVPixelFormat(APixFmt), AWidth, AHeight,
                                                         AVPixelFormat(FAVPixFmt), flags, nullptr, nullptr,
                                                         nullptr));
  if (!FtoRGB_convert_ctx) {
    Fail("Cannot initialize the toRGB conversion context");
    return nullptr;
  }
  SetSourceColours(APixFmt, AWidth, AHeight, flags, AColorSpace, AColorRange);
  return FtoRGB_convert_ctx.get();
}

bool TFormatConverter::PictureToBitmap(const TAVPicture* APicture, int APixFmt, int AWidth, int AHeight,
                                       TBitmap& ABitmap, int AColorSpace, int AColorRange) {
  ABitmap.SetPixelFormat(FBMPPixFmt);
  if (FBMPPixFmt == pf8bit) ABitmap.SetPalette(BGR8Palette());
  if (!APicture || AWidth <= 0 || AHeight <= 0) {
    FRGBPictureRef = nullptr;
    FDIB = TDIB{};
    ABitmap.SetSize(std::max(AWidth, 0), std::max(AHeight, 0));
    return Fail("Invalid picture size");
  }
  ABitmap.SetSize(AWidth, AHeight);
  const std::size_t rowBytes = std::size_t(AWidth) * FBitsPixel / 8;
  TAVPicture flipped;
  if (NeedsConversion(APicture, APixFmt, AWidth, AHeight) && FlippedRows(*APicture, APixFmt, AHeight, flipped)) {
    FRGBPictureRef = nullptr;
    FDIB = TDIB{};
    if (!LibrariesReady(FLastErrMsg)) return false;
    SwsContext* ctx = ToRGBContext(APixFmt, AWidth, AHeight, AColorSpace, AColorRange);
    if (!ctx) return false;
    // The bitmap keeps its bottom row first: the picture read bottom-up lands in it in one pass.
    std::uint8_t* planes[4] = {ABitmap.Bits(), nullptr, nullptr, nullptr};
    const int lines[4] = {ABitmap.RowStride(), 0, 0, 0};
    // The bitmap's memory ends with its top row: the scaler must not run past it.
    const int rows = ScaleExactly(ctx, SourcePlanes(&flipped), flipped.linesize, AHeight, planes, lines, FAVPixFmt,
                                  AWidth, AHeight, FScratch);
    ClearMMXState();
    if (rows <= 0) return Fail("Cannot convert the picture to RGB");
    // Written straight into the bitmap, a row's last run spills into the row padding that the bitmap
    // keeps zero.
    if (rowBytes < std::size_t(ABitmap.RowStride()))
      for (int r = 0; r < AHeight; ++r)
        std::memset(ABitmap.ScanLine(r) + rowBytes, 0, std::size_t(ABitmap.RowStride()) - rowBytes);
    return true;
  }
  // Rows already in the bitmap's layout are copied; a picture that cannot be read bottom-up goes
  // through the converter's own picture.
  if (!PictureToRGB(APicture, APixFmt, AWidth, AHeight, false, AColorSpace, AColorRange)) return false;
  const std::uint8_t* src = FRGBPictureRef->data[0];
  const int lineSize = FRGBPictureRef->linesize[0];
  for (int r = 0; r < AHeight; ++r) std::memcpy(ABitmap.ScanLine(r), src + std::ptrdiff_t(r) * lineSize, rowBytes);
  FRGBPictureRef = nullptr;
  FDIB = TDIB{};
  return true;
}

bool TFormatConverter::RGBToBitmap() {
  if (!FRGBPictureRef) return Fail("No RGB picture to copy");
  const int width = FDIB.bmWidth, height = FDIB.bmHeight;
  FBitmap->SetPixelFormat(FBMPPixFmt);
  FBitmap->SetSize(width, height);
  // Fetched on this thread: the bitmap is plain memory, with no system section that only the main
  // thread may create.
  FScanLine = FBitmap->ScanLine(0);
  const std::ptrdiff_t bitmapStride = FBitmap->RowStride();
  const int lineSize = FRGBPictureRef->linesize[0];
  const std::size_t rowBytes = std::size_t(std::min(width * FBitsPixel / 8, lineSize));
  const std::uint8_t* src = FRGBPictureRef->data[0];
  // Top picture row first; the bitmap's rows run backwards in memory from its top row.
  for (int r = 0; r < height; ++r)
    std::memcpy(FScanLine - r * bitmapStride, src + std::ptrdiff_t(r) * lineSize, rowBytes);
  return true;
}

bool TFormatConverter::BitmapToRGB() {
  if (!FRGBPictureRef) return Fail("No RGB picture to copy");
  const int width = FDIB.bmWidth, height = FDIB.bmHeight;
  // A handler may have resized or reformatted the bitmap; its rows would not fit the picture.
  if (FBitmap->Width() != width || FBitmap->Height() != height || FBitmap->PixelFormat() != FBMPPixFmt)
    return Fail("The bitmap no longer matches the RGB picture");
  FScanLine = FBitmap->ScanLine(0);
  const std::ptrdiff_t bitmapStride = FBitmap->RowStride();
  const int lineSize = FRGBPictureRef->linesize[0];
  const std::size_t rowBytes = std::size_t(std::min(width * FBitsPixel / 8, lineSize));
  std::uint8_t* dst = FRGBPictureRef->data[0];
  for (int r = 0; r < height; ++r)
    std::memcpy(dst + std::ptrdiff_t(r) * lineSize, FScanLine - r * bitmapStride, rowBytes);
  return true;
}

bool TFormatConverter::RGBToPicture(const TAVPicture* APicture, int APixFmt, int AWidth, int AHeight) {
  if (!FRGBPictureRef) return Fail("No RGB picture to copy");
  if (!APicture || AWidth <= 0 || AHeight <= 0) return Fail("Invalid picture size");
  if (!LibrariesReady(FLastErrMsg)) return false;
  // The source size is the current picture's own: equal to the destination's in every use the
  // player makes, and never read beyond when a caller asks for another size.
  if (!KnownPixFmt(APixFmt)) return Fail("Cannot initialize the fromRGB conversion context");
  // For an odd width the scaler otherwise averages RGB pixels in pairs for the chroma planes and
  // takes one pixel past the end of each row: the last chroma column gets the next row's first
  // pixel mixed in, and for the last row that pixel lies past the picture.
  const int flags = (FDIB.bmWidth % 2) != 0 ? Fsws_flags | SWS_FULL_CHR_H_INP : Fsws_flags;
  FfromRGB_convert_ctx.reset(swscale::sws_getCachedContext(FfromRGB_convert_ctx.release(), FDIB.bmWidth,
                                                           FDIB.bmHeight, AVPixelFormat(FAVPixFmt), AWidth, AHeight,
                                                           AVPixelFormat(APixFmt), flags, nullptr, nullptr, nullptr));
  if (!FfromRGB_convert_ctx) return Fail("Cannot initialize the fromRGB conversion context");
  // The destination is the caller's picture (the video hook's is a screen overlay): nothing past its
  // rows may be written.
  const int rows = ScaleExactly(FfromRGB_convert_ctx.get(), SourcePlanes(FRGBPictureRef), FRGBPictureRef->linesize,
                                FDIB.bmHeight, APicture->data, APicture->linesize, APixFmt, AWidth, AHeight, FScratch);
  ClearMMXState();
  if (rows <= 0) return Fail("Cannot convert the RGB picture");
  return true;
}

}  // namespace vantor
