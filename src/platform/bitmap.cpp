/*
 * Stores pixels as one block of padded rows and converts between that block, single RGB colours
 * and BMP files. Size and format changes go through Reallocate, which builds the new block before
 * it touches any field. Pixel, SetPixel and Fill find their bytes through the same flipped row
 * arithmetic, while saving writes the block out as it stands. Loading reads and checks everything
 * in local variables and assigns the fields last. Nothing here takes the canvas lock; callers that
 * share a bitmap between threads hold it themselves.
 */
#include "platform/bitmap.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>

#include "platform/exception.h"

namespace vantor {

namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kBI_RGB = 0;
constexpr std::uint32_t kBI_BITFIELDS = 3;
// Files claiming more than this are refused before anything is allocated for them.
constexpr std::int64_t kMaxDimension = 1 << 16;
// The limit per side is not enough alone: 65536 x 65536 pixels of 32 bits would need 2^34 bytes.
// This caps the whole pixel area at 2^30.
constexpr std::int64_t kMaxImageBytes = std::int64_t(1) << 30;

// BMP fields are little-endian; writing byte by byte gives that order on any machine: 0x1234 goes
// out as 0x34, 0x12.
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
std::uint16_t Get16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// Filling the low bits from the high ones reaches the full range: 31 gives 248 | 7 = 255, where a
// plain shift would stop at 248, and 16 gives 128 | 4 = 132.
std::uint8_t Widen5(unsigned v) { return std::uint8_t((v << 3) | (v >> 2)); }
std::uint8_t Widen6(unsigned v) { return std::uint8_t((v << 2) | (v >> 4)); }

TPalette GreyPalette() {
  TPalette p;
  for (int i = 0; i < 256; ++i) p[i] = {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0};
  return p;
}

bool SupportedFormat(TPixelFormat f) { return f >= pf8bit && f <= pf32bit; }

}  // namespace

int BytesPerScanline(int width, int bits) {
  // Rounds up to whole 32-bit words, in 64-bit arithmetic so that width * bits cannot overflow.
  // Three pixels of 24 bits: (72 + 31) / 32 = 3 words, 12 bytes, of which 9 hold pixels.
  return int(((std::int64_t(width) * bits + 31) / 32) * 4);
}

int PixelFormatBits(TPixelFormat format) {
  switch (format) {
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit: return 32;
    default: return 0;
  }
}

TBitmap::TBitmap() : FPalette(GreyPalette()) {}

void TBitmap::Assign(const TBitmap& source) {
  if (&source == this) return;
  FWidth = source.FWidth;
  FHeight = source.FHeight;
  FPixelFormat = source.FPixelFormat;
  FRowStride = source.FRowStride;
  FBits = source.FBits;
  FPalette = source.FPalette;
}

void TBitmap::SetWidth(int value) { SetSize(value, FHeight); }
void TBitmap::SetHeight(int value) { SetSize(FWidth, value); }

void TBitmap::SetSize(int width, int height) {
  if (width < 0 || height < 0) throw Exception("Invalid bitmap size");
  // An unchanged size keeps the storage, so pointers from ScanLine and Bits stay valid; any other
  // size replaces the block and ends them.
  if (width == FWidth && height == FHeight) return;
  Reallocate(width, height, FPixelFormat, true);
}

void TBitmap::SetPixelFormat(TPixelFormat value) {
  if (!SupportedFormat(value)) {
    char text[64];
    std::snprintf(text, sizeof text, "Unsupported pixel format %d", int(value));
    throw Exception(text);
  }
  if (value == FPixelFormat) return;
  // Pixels are not converted: the row copy in Reallocate assumes the same bytes per pixel before
  // and after, hence keepPixels is false.
  Reallocate(FWidth, FHeight, value, false);
}

void TBitmap::Reallocate(int width, int height, TPixelFormat format, bool keepPixels) {
  // A row wider than an int can count would wrap the stride (to 0 for 2^30 pixels of 32 bits) and
  // leave a bitmap that claims pixels it has no memory for.
  if (width > 0 && (std::int64_t(width) * PixelFormatBits(format) + 31) / 32 * 4 > INT_MAX)
    throw Exception("Invalid bitmap size");
  // Width and height may be set one after the other: SetWidth(100) on an empty bitmap records the
  // width with stride 0 and no pixels, and SetHeight(50) then allocates 50 rows of 400 bytes at 32
  // bits.
  const int stride = (width > 0 && height > 0) ? BytesPerScanline(width, PixelFormatBits(format)) : 0;
  std::vector<std::uint8_t> bits(std::size_t(stride) * std::size_t(height > 0 && width > 0 ? height : 0), 0);
  if (keepPixels && !FBits.empty() && !bits.empty()) {
    // Rows are matched from the top, not by their place in memory: growing from 3 to 5 rows moves
    // the top row from stored index 2 to 4. Only pixel bytes are copied, as the padding can
    // differ.
    const int rows = std::min(FHeight, height);
    const std::size_t bytes = std::size_t(std::min(FWidth, width)) * (PixelFormatBits(format) / 8);
    for (int r = 0; r < rows; ++r)
      std::memcpy(bits.data() + std::size_t(height - 1 - r) * stride,
                  FBits.data() + std::size_t(FHeight - 1 - r) * FRowStride, bytes);
  }
  FBits.swap(bits);
  FWidth = width;
  FHeight = height;
  FPixelFormat = format;
  FRowStride = stride;
}

std::uint8_t* TBitmap::ScanLine(int row) {
  return const_cast<std::uint8_t*>(static_cast<const TBitmap*>(this)->ScanLine(row));
}

// With 10 rows, row 0 starts 9 strides in and row 9 at offset 0. A bitmap with a height but no
// width has no bytes, so the row range alone is not a sufficient test.
const std::uint8_t* TBitmap::ScanLine(int row) const {
  if (row < 0 || row >= FHeight || FBits.empty()) throw Exception("Scan line index out of range");
  return FBits.data() + std::size_t(FHeight - 1 - row) * FRowStride;
}

// A bitmap without width or height fails this range test for every position, so Pixel and SetPixel
// need no separate check for missing storage.
std::size_t TBitmap::PixelOffset(int x, int y) const {
  if (x < 0 || x >= FWidth || y < 0 || y >= FHeight) throw Exception("Pixel position out of range");
  return std::size_t(FHeight - 1 - y) * FRowStride + std::size_t(x) * (BitsPerPixel() / 8);
}

TPixelRGB TBitmap::Pixel(int x, int y) const {
  const std::uint8_t* p = FBits.data() + PixelOffset(x, y);
  switch (FPixelFormat) {
    case pf8bit: {
      const TRGBQuad& q = FPalette[*p];
      return {q.rgbRed, q.rgbGreen, q.rgbBlue};
    }
    case pf15bit: {
      const unsigned v = Get16(p);
      return {Widen5((v >> 10) & 31), Widen5((v >> 5) & 31), Widen5(v & 31)};
    }
    case pf16bit: {
      const unsigned v = Get16(p);
      return {Widen5((v >> 11) & 31), Widen6((v >> 5) & 63), Widen5(v & 31)};
    }
    default: return {p[2], p[1], p[0]};
  }
}

void TBitmap::SetPixel(int x, int y, TPixelRGB c) {
  std::uint8_t* p = FBits.data() + PixelOffset(x, y);
  switch (FPixelFormat) {
    case pf8bit: {
      // The squared RGB distance is at most 3 * 255 * 255 = 195075, so entry 0 always beats the
      // starting value. The strict comparison keeps the lowest index among equals, and an exact
      // match ends the loop.
      int best = 0;
      int bestDist = 1 << 30;
      for (int i = 0; i < 256 && bestDist > 0; ++i) {
        const int dr = FPalette[i].rgbRed - c.R, dg = FPalette[i].rgbGreen - c.G, db = FPalette[i].rgbBlue - c.B;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDist) bestDist = d, best = i;
      }
      *p = std::uint8_t(best);
      break;
    }
    case pf15bit: {
      const unsigned v = ((c.R >> 3) << 10) | ((c.G >> 3) << 5) | (c.B >> 3);
      p[0] = std::uint8_t(v), p[1] = std::uint8_t(v >> 8);
      break;
    }
    case pf16bit: {
      // Pure green (0, 255, 0) becomes 63 << 5 = 0x07E0 and is stored as 0xE0, 0x07.
      const unsigned v = ((c.R >> 3) << 11) | ((c.G >> 2) << 5) | (c.B >> 3);
      p[0] = std::uint8_t(v), p[1] = std::uint8_t(v >> 8);
      break;
    }
    case pf24bit: p[0] = c.B, p[1] = c.G, p[2] = c.R; break;
    default:
      // Opaque, like the pictures the format converter writes into a 32-bit bitmap.
      p[0] = c.B, p[1] = c.G, p[2] = c.R, p[3] = 0xFF;
      break;
  }
}

void TBitmap::Fill(TPixelRGB color) {
  if (FBits.empty()) return;
  // SetPixel encodes the colour once, which for 8 bits means a single palette search; the loops
  // then copy those 1 to 4 bytes.
  SetPixel(0, 0, color);
  const int bpp = BitsPerPixel() / 8;
  std::uint8_t first[4];
  std::memcpy(first, FBits.data() + PixelOffset(0, 0), bpp);
  for (int y = 0; y < FHeight; ++y) {
    std::uint8_t* row = ScanLine(y);
    for (int x = 0; x < FWidth; ++x) std::memcpy(row + std::size_t(x) * bpp, first, bpp);
  }
}

bool TBitmap::SaveToFile(const std::string& fileName) {
  std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
  if (!file) {
    FLastErrMsg = "Cannot create file " + fileName;
    return false;
  }
  if (!SaveToStream(file)) return false;
  // Buffered data may be written only at close, so the stream is tested again afterwards; a full
  // disk can first show here.
  file.close();
  if (!file) {
    FLastErrMsg = "Cannot write file " + fileName;
    return false;
  }
  return true;
}

bool TBitmap::SaveToStream(std::ostream& stream) {
  const std::uint32_t bits = std::uint32_t(BitsPerPixel());
  const bool bitfields = FPixelFormat == pf16bit;
  // Bytes between the info header and the pixels: three masks or 256 palette entries. The pixels
  // start at 14 + 40 + 12 = 66 for 5-6-5, at 1078 for 8 bits, otherwise at 54.
  const std::uint32_t extra = bitfields ? 12 : (FPixelFormat == pf8bit ? 256 * 4 : 0);
  const std::uint32_t offBits = kFileHeaderSize + kInfoHeaderSize + extra;
  const std::uint32_t imageSize = std::uint32_t(FBits.size());

  std::vector<std::uint8_t> head;
  head.reserve(offBits);
  // BITMAPFILEHEADER
  head.push_back('B');
  head.push_back('M');
  Put32(head, offBits + imageSize);  // bfSize
  Put16(head, 0);
  Put16(head, 0);
  Put32(head, offBits);
  // BITMAPINFOHEADER; positive height: rows bottom-up, as stored.
  Put32(head, kInfoHeaderSize);
  Put32(head, std::uint32_t(FWidth));
  Put32(head, std::uint32_t(FHeight));
  Put16(head, 1);  // biPlanes
  Put16(head, std::uint16_t(bits));
  Put32(head, bitfields ? kBI_BITFIELDS : kBI_RGB);
  Put32(head, imageSize);
  Put32(head, 0);  // biXPelsPerMeter
  Put32(head, 0);  // biYPelsPerMeter
  Put32(head, FPixelFormat == pf8bit ? 256 : 0);  // biClrUsed
  Put32(head, 0);                                 // biClrImportant
  if (bitfields) {
    Put32(head, 0xF800);
    Put32(head, 0x07E0);
    Put32(head, 0x001F);
  } else if (FPixelFormat == pf8bit) {
    for (const TRGBQuad& q : FPalette) {
      head.push_back(q.rgbBlue);
      head.push_back(q.rgbGreen);
      head.push_back(q.rgbRed);
      head.push_back(0);
    }
  }
  stream.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
  if (!FBits.empty()) stream.write(reinterpret_cast<const char*>(FBits.data()), std::streamsize(FBits.size()));
  if (!stream) {
    FLastErrMsg = "Cannot write the bitmap";
    return false;
  }
  return true;
}

bool TBitmap::LoadFromFile(const std::string& fileName) {
  std::ifstream file(fileName, std::ios::binary);
  if (!file) {
    FLastErrMsg = "Cannot open file " + fileName;
    return false;
  }
  return LoadFromStream(file);
}

bool TBitmap::LoadFromStream(std::istream& stream) {
  auto fail = [this](const char* text) {
    FLastErrMsg = text;
    return false;
  };
  // Counts the bytes read since the start of the BMP; offBits is measured from there, so the
  // picture may begin in the middle of a stream.
  std::uint64_t consumed = 0;
  auto read = [&](std::uint8_t* to, std::size_t n) {
    stream.read(reinterpret_cast<char*>(to), std::streamsize(n));
    consumed += std::uint64_t(stream.gcount());
    return std::size_t(stream.gcount()) == n;
  };

  std::uint8_t fh[kFileHeaderSize];
  if (!read(fh, sizeof fh) || fh[0] != 'B' || fh[1] != 'M') return fail("Not a BMP file");
  const std::uint32_t offBits = Get32(fh + 10);

  std::uint8_t sizeField[4];
  if (!read(sizeField, 4)) return fail("Truncated BMP header");
  const std::uint32_t infoSize = Get32(sizeField);
  if (infoSize < kInfoHeaderSize || infoSize > 124) return fail("Unsupported BMP header");
  std::uint8_t ih[124] = {};
  std::memcpy(ih, sizeField, 4);
  if (!read(ih + 4, infoSize - 4)) return fail("Truncated BMP header");

  const std::int64_t width = std::int32_t(Get32(ih + 4));
  const std::int64_t rawHeight = std::int32_t(Get32(ih + 8));
  const bool topDown = rawHeight < 0;
  // Held in 64 bits, so negating the lowest 32-bit value cannot overflow; the result then fails
  // the size check.
  const std::int64_t height = topDown ? -rawHeight : rawHeight;
  const unsigned planes = Get16(ih + 12);
  const unsigned bitCount = Get16(ih + 14);
  const std::uint32_t compression = Get32(ih + 16);
  const std::uint32_t clrUsed = Get32(ih + 32);
  if (planes != 1) return fail("Unsupported BMP header");
  if (width < 0 || width > kMaxDimension || height > kMaxDimension) return fail("Invalid BMP size");
  if (compression != kBI_RGB && compression != kBI_BITFIELDS) return fail("Unsupported BMP compression");

  std::uint32_t masks[3] = {0, 0, 0};
  if (compression == kBI_BITFIELDS) {
    if (bitCount != 16 && bitCount != 32) return fail("Unsupported BMP compression");
    // Headers of 52 bytes or more carry the masks inside, at offset 40; after a 40-byte header
    // they follow as 12 extra bytes.
    if (infoSize >= 52) {
      for (int i = 0; i < 3; ++i) masks[i] = Get32(ih + 40 + 4 * i);
    } else {
      std::uint8_t m[12];
      if (!read(m, sizeof m)) return fail("Truncated BMP header");
      for (int i = 0; i < 3; ++i) masks[i] = Get32(m + 4 * i);
    }
  }

  TPixelFormat format;
  switch (bitCount) {
    case 8: format = pf8bit; break;
    case 16:
      if (compression == kBI_RGB || (masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F))
        format = pf15bit;
      else if (masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F)
        format = pf16bit;
      else
        return fail("Unsupported BMP bit fields");
      break;
    case 24: format = pf24bit; break;
    case 32:
      if (compression == kBI_BITFIELDS && !(masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF))
        return fail("Unsupported BMP bit fields");
      format = pf32bit;
      break;
    default: return fail("Unsupported BMP bit count");
  }

  // Starts from the current palette, so loading a picture of another depth than 8 bits keeps it.
  TPalette palette = FPalette;
  if (format == pf8bit) {
    const std::uint32_t count = clrUsed == 0 ? 256 : clrUsed;
    if (count > 256) return fail("Invalid BMP colour table");
    std::vector<std::uint8_t> table(std::size_t(count) * 4);
    if (!read(table.data(), table.size())) return fail("Truncated BMP colour table");
    // Entries past a short table become black: a file with 16 colours leaves 16 to 255 zero, and
    // pixels that name them still find an entry.
    palette = TPalette{};
    for (std::uint32_t i = 0; i < count; ++i)
      palette[i] = {table[4 * i], table[4 * i + 1], table[4 * i + 2], 0};
  }

  const std::int64_t stride = BytesPerScanline(int(width), int(bitCount));
  if (stride * height > kMaxImageBytes) return fail("Invalid BMP size");
  // Checked first because the unsigned difference below would wrap. The skipped gap may be 0 bytes
  // or hold unneeded data, such as a colour table in a 24-bit file.
  if (offBits < consumed) return fail("Invalid BMP data offset");
  stream.ignore(std::streamsize(offBits - consumed));
  if (std::uint64_t(stream.gcount()) != offBits - consumed) return fail("Truncated BMP pixel data");

  // A header may claim far more pixels than the file holds: check what is left before allocating.
  if (const std::streampos here = stream.tellg(); here != std::streampos(-1)) {
    // The position is restored after measuring. A stream that cannot report its position skips
    // this test and relies on the counted read below.
    stream.seekg(0, std::ios::end);
    const std::streampos end = stream.tellg();
    stream.seekg(here);
    if (end != std::streampos(-1) && std::int64_t(end - here) < stride * height)
      return fail("BMP holds less pixel data than its header claims");
  }
  std::vector<std::uint8_t> data;
  try {
    data.resize(std::size_t(stride * height));
  } catch (const std::bad_alloc&) {
    return fail("Out of memory");
  }
  if (!data.empty() && !read(data.data(), data.size())) return fail("Truncated BMP pixel data");
  // A picture without pixels (width or height 0) has no rows to turn.
  if (topDown && height > 1 && stride > 0) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(stride));
    // Exchanges rows from both ends towards the middle: with 5 rows, 0 and 4, then 1 and 3, while
    // row 2 stays.
    for (std::int64_t a = 0, b = height - 1; a < b; ++a, --b) {
      std::memcpy(row.data(), data.data() + a * stride, row.size());
      std::memcpy(data.data() + a * stride, data.data() + b * stride, row.size());
      std::memcpy(data.data() + b * stride, row.data(), row.size());
    }
  }

  // Leaves the same state as Reallocate for a picture without pixels: the size is kept, with
  // stride 0 and no storage.
  const bool empty = width == 0 || height == 0;
  FWidth = int(width);
  FHeight = int(height);
  FPixelFormat = format;
  FRowStride = empty ? 0 : int(stride);
  FBits = empty ? std::vector<std::uint8_t>() : std::move(data);
  FPalette = palette;
  return true;
}

}  // namespace vantor
