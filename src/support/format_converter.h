#pragma once
// Turns a decoded picture of any pixel format into a device-independent bitmap, and back.
//
// The converter keeps one intermediate RGB picture in the bitmap's pixel format. A source picture
// that already has that layout (same format, even size, rows of exactly the bitmap's row size) is
// used in place; any other is converted into the intermediate picture with the media libraries'
// scaler. Rows are then copied between that picture (top row first) and the bitmap (bottom row
// first).
//
// Row sizes: the intermediate picture's rows are padded to 32 bits exactly like the bitmap's
// (BytesPerScanline), so the RGB picture that DIB() describes follows the DIB row rules for every
// format, and a picture used in place has that row size by definition. The row copies move only
// the pixel bytes of each row and step each side by its own row size, so the bitmap's row padding
// stays zero.
//
// Threads: a converter is used by one thread at a time (the decoding thread for the video hook,
// the caller's thread for capture and for the decoder component); it takes no lock.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/bitmap.h"
#include "support/av_owned.h"
#include "support/av_picture.h"
#include "support/scaler_target.h"

struct SwsContext;

namespace vantor {

// The bitmap formats the converter handles: pf8bit .. pf32bit.
using TBMPPixelFormat = TPixelFormat;

// Description of the current RGB picture, shaped like the Windows BITMAP record. Unlike a DIB's
// pixel area, bmBits points at the top row.
struct TDIB {
  std::int32_t bmType = 0;
  std::int32_t bmWidth = 0;
  std::int32_t bmHeight = 0;
  std::int32_t bmWidthBytes = 0;
  std::uint16_t bmPlanes = 0;
  std::uint16_t bmBitsPixel = 0;
  void* bmBits = nullptr;
};

class TFormatConverter {
public:
  // A 32-bit bitmap format; scaler flags 4 (bicubic).
  TFormatConverter();
  ~TFormatConverter();
  TFormatConverter(const TFormatConverter&) = delete;
  TFormatConverter& operator=(const TFormatConverter&) = delete;

  // The converter's bitmap (owned by the converter).
  TBitmap* Bitmap() const { return FBitmap.get(); }
  // Storage bits per pixel: 8, 16 (for both 15- and 16-bit bitmaps), 24 or 32.
  int BitsPixel() const { return FBitsPixel; }
  // 8, 15, 16, 24, 32 select the bitmap formats pf8bit .. pf32bit; a value equal to the current
  // storage bits changes nothing. Others raise Exception("Invalid BitsPixel %d").
  void SetBitsPixel(int value);
  TBMPPixelFormat BMPPixFmt() const { return FBMPPixFmt; }
  // Raises Exception("Invalid PixelFormat %d") outside pf8bit .. pf32bit.
  void SetBMPPixFmt(TBMPPixelFormat value);
  // The media libraries' pixel format of the RGB picture (AVPixelFormat value).
  int AVPixFmt() const { return FAVPixFmt; }
  const TDIB* DIB() const { return &FDIB; }
  // The intermediate picture (planes into the converter's buffer; empty before a conversion).
  const TAVPicture* RGBPicture() const { return &FRGBPicture; }
  // The current RGB picture: the intermediate one, or the source's planes when no conversion was
  // needed (then the source's pixels must stay valid while they are used), or nullptr.
  const TAVPicture* RGBPictureRef() const { return FRGBPictureRef; }
  // Bytes held by the intermediate buffer; it grows when needed and never shrinks.
  int RGBBufSize() const { return FRGBBufSize; }
  std::string LastErrMsg() const { return FLastErrMsg; }
  int sws_flags() const { return Fsws_flags; }
  void Setsws_flags(int value) { Fsws_flags = value; }

  // Makes `APicture` (AVPixelFormat `APixFmt`, AWidth x AHeight) the current RGB picture and sizes
  // the bitmap to it; with AUpdateBitmap the picture is also copied into the bitmap. AColorSpace and
  // AColorRange are the picture's AVColorSpace and AVColorRange (a decoded frame's colorspace and
  // color_range): YUV is turned into RGB with that matrix and range. Unspecified means BT.601 for
  // standard definition and BT.709 from 1280 x 720 up, limited range (full for the yuvj formats).
  bool PictureToRGB(const TAVPicture* APicture, int APixFmt, int AWidth, int AHeight, bool AUpdateBitmap,
                    int AColorSpace = 2, int AColorRange = 0);
  // Converts `APicture` (as for PictureToRGB) into `ABitmap`, which takes the converter's format (and,
  // for 8 bits, its palette) and the picture's size. The scaler writes straight into the bitmap,
  // reading the picture bottom-up, where PictureToRGB and a copy of the converter's bitmap go over
  // the pixels twice (8 MB more per HD picture); pictures whose height splits a chroma row take that
  // way. Leaves no current RGB picture: DIB() and RGBToBitmap() have nothing until the next
  // PictureToRGB.
  bool PictureToBitmap(const TAVPicture* APicture, int APixFmt, int AWidth, int AHeight, TBitmap& ABitmap,
                       int AColorSpace = 2, int AColorRange = 0);
  // Copies the current RGB picture into the bitmap (sized to it). False without a current picture.
  bool RGBToBitmap();
  // Copies the bitmap back into the current RGB picture. False without a current picture, or when
  // the bitmap's size or format no longer matches it.
  bool BitmapToRGB();
  // Converts the current RGB picture into `APicture` (AVPixelFormat `APixFmt`, AWidth x AHeight).
  bool RGBToPicture(const TAVPicture* APicture, int APixFmt, int AWidth, int AHeight);

private:
  void Reset();
  // True when a picture of this format and size must go through the scaler; false when its rows
  // already are the bitmap format's pixels.
  bool NeedsConversion(const TAVPicture* APicture, int APixFmt, int AWidth, int AHeight) const;
  // The cached toRGB scaler for the picture, with its matrix and range; nullptr (reported) on failure.
  SwsContext* ToRGBContext(int APixFmt, int AWidth, int AHeight, int AColorSpace, int AColorRange);
  // Gives the toRGB scaler the matrix and range of the source picture (when they changed).
  void SetSourceColours(int APixFmt, int AWidth, int AHeight, int AFlags, int AColorSpace, int AColorRange);
  bool Fail(const std::string& text);

  int FAVPixFmt = 0;
  int FBitsPixel = 0;
  std::unique_ptr<TBitmap> FBitmap;
  std::uint8_t* FScanLine = nullptr;  // the bitmap's top row, fetched before each row copy
  TBMPPixelFormat FBMPPixFmt = pf32bit;
  TDIB FDIB;
  std::uint8_t* FRGBBuffer = nullptr;  // av_malloc'ed with the scaler's tail room, owned
  int FRGBBufSize = 0;
  TAVPicture FRGBPicture;
  const TAVPicture* FRGBPictureRef = nullptr;  // &FRGBPicture, &FSourcePicture or nullptr
  TAVPicture FSourcePicture;                   // the caller's planes when used in place
  int Fsws_flags = 4;
  TSwsContextPtr FtoRGB_convert_ctx;
  TSwsContextPtr FfromRGB_convert_ctx;
  // For conversions into memory that is not the converter's (a bitmap, the caller's picture).
  TScalerScratch FScratch;
  // The matrix and source range last given to FtoRGB_convert_ctx (-1: its defaults).
  int FtoRGBMatrix = -1;
  int FtoRGBRange = -1;
  // What the context was built for: the cached-context call keeps it only while these stay the same.
  const SwsContext* FtoRGBDetailsCtx = nullptr;
  int FtoRGBDetailsFmt = -1, FtoRGBDetailsWidth = 0, FtoRGBDetailsHeight = 0, FtoRGBDetailsFlags = 0;
  std::string FLastErrMsg;
};

// The colour table that matches the 8-bit RGB format (3-3-2 bits, blue in the high bits) as the
// scaler reads it; the converter gives it to its bitmap in the 8-bit format.
TPalette BGR8Palette();

}  // namespace vantor
