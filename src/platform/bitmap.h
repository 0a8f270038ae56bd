#pragma once
// A device-independent bitmap: what the converter fills for the video hook and for frame capture,
// and what the decoder component hands out.
//
// Layout (the Windows DIB rules, so that row arithmetic written for them holds):
//   - rows are stored bottom-up: the bottom row comes first in memory, the top row last;
//   - every row is padded to a whole number of 32-bit words (BytesPerScanline);
//   - pixel formats: 8 bits through a 256-entry palette, 15 bits (5-5-5), 16 bits (5-6-5),
//     24 bits (B, G, R) and 32 bits (B, G, R, reserved), all little-endian.
// ScanLine(0) is the top row, so ScanLine(r) == ScanLine(0) - r * RowStride().
//
// Threads: a bitmap is not synchronised by itself. Code that hands a bitmap to another thread (the
// video hook runs its handler on the decoding thread while the main thread may draw) takes the
// canvas lock around its use; the lock is recursive.
#include <array>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

namespace vantor {

// Ordinals as the run time numbers them; this bitmap supports pf8bit to pf32bit.
enum TPixelFormat : int { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

struct TRGBQuad {
  std::uint8_t rgbBlue = 0;
  std::uint8_t rgbGreen = 0;
  std::uint8_t rgbRed = 0;
  std::uint8_t rgbReserved = 0;
};
using TPalette = std::array<TRGBQuad, 256>;

struct TPixelRGB {
  std::uint8_t R = 0;
  std::uint8_t G = 0;
  std::uint8_t B = 0;
  bool operator==(const TPixelRGB&) const = default;
};

// Bytes of one row of `width` pixels at `bits` bits per pixel, padded to 32 bits.
int BytesPerScanline(int width, int bits);
// Storage bits per pixel of a supported format (15 bits are stored in 16); 0 for the others.
int PixelFormatBits(TPixelFormat format);

class TBitmap {
public:
  // An empty (0 x 0) 32-bit bitmap with a grey-ramp palette.
  TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  // Takes a copy of another bitmap's size, format, palette and pixels (not its lock state).
  void Assign(const TBitmap& source);

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  TPixelFormat PixelFormat() const { return FPixelFormat; }
  // Size changes keep the overlapping top-left part of the picture; new pixels are zero. A negative
  // size, or a row of more bytes than an int holds, raises Exception("Invalid bitmap size") and leaves
  // the bitmap as it was (so does a format change that would make the rows that long).
  void SetWidth(int value);
  void SetHeight(int value);
  void SetSize(int width, int height);
  // Raises Exception("Unsupported pixel format %d") for formats other than pf8bit..pf32bit.
  // A change of format clears the pixels to zero.
  void SetPixelFormat(TPixelFormat value);

  // Bytes per stored pixel row (BytesPerScanline of the width at the storage bits).
  int RowStride() const { return FRowStride; }
  int BitsPerPixel() const { return PixelFormatBits(FPixelFormat); }
  // Row `row` counted from the top (0 is the top row, stored last). Raises
  // Exception("Scan line index out of range") outside 0 .. Height-1.
  std::uint8_t* ScanLine(int row);
  const std::uint8_t* ScanLine(int row) const;
  // The whole pixel area, bottom row first; nullptr when the bitmap is empty.
  std::uint8_t* Bits() { return FBits.empty() ? nullptr : FBits.data(); }
  const std::uint8_t* Bits() const { return FBits.empty() ? nullptr : FBits.data(); }
  std::size_t ImageSize() const { return FBits.size(); }

  // The 8-bit format's colour table (kept across format changes).
  const TPalette& Palette() const { return FPalette; }
  void SetPalette(const TPalette& value) { FPalette = value; }

  // One pixel as 8-bit R, G, B (15/16-bit values are widened by repeating their high bits).
  TPixelRGB Pixel(int x, int y) const;
  // Stores the nearest representable colour (for 8 bits: the nearest palette entry).
  void SetPixel(int x, int y, TPixelRGB color);
  // Fills every pixel (row padding stays zero).
  void Fill(TPixelRGB color);

  // The canvas lock (recursive).
  void Lock() { FCanvasLock.lock(); }
  void Unlock() { FCanvasLock.unlock(); }
  bool TryLock() { return FCanvasLock.try_lock(); }

  // BMP files: BITMAPFILEHEADER + BITMAPINFOHEADER; 16 bits as BI_BITFIELDS 5-6-5, 15 bits as
  // 16-bit BI_RGB (5-5-5), 8 bits with a 256-entry colour table. False on failure (LastErrMsg).
  bool SaveToFile(const std::string& fileName);
  bool SaveToStream(std::ostream& stream);
  // Reads uncompressed BMP files of 8, 16 (5-5-5 or 5-6-5), 24 and 32 bits, bottom-up or top-down.
  // On failure the bitmap is left unchanged.
  bool LoadFromFile(const std::string& fileName);
  bool LoadFromStream(std::istream& stream);
  std::string LastErrMsg() const { return FLastErrMsg; }

private:
  void Reallocate(int width, int height, TPixelFormat format, bool keepPixels);
  std::size_t PixelOffset(int x, int y) const;

  int FWidth = 0;
  int FHeight = 0;
  TPixelFormat FPixelFormat = pf32bit;
  int FRowStride = 0;
  std::vector<std::uint8_t> FBits;  // FHeight rows of FRowStride bytes, bottom row first
  TPalette FPalette;
  std::recursive_mutex FCanvasLock;
  std::string FLastErrMsg;
};

}  // namespace vantor
