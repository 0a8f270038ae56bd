#pragma once
// Saving a bitmap as PNG through the media libraries' PNG encoder (libavcodec and libavutil must be
// loaded). The picture is written as 8-bit RGB: the 32-bit format's fourth byte is reserved in a
// device-independent bitmap and is not kept, and 8-bit pictures are written through their palette.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "platform/bitmap.h"

namespace vantor {

// The PNG file's bytes in `AData`. False with the reason in `AErrMsg`.
bool EncodeBitmapPNG(const TBitmap& ABitmap, std::vector<std::uint8_t>& AData, std::string& AErrMsg);
bool SaveBitmapToPNGStream(const TBitmap& ABitmap, std::ostream& AStream, std::string& AErrMsg);
bool SaveBitmapToPNGFile(const TBitmap& ABitmap, const std::string& AFileName, std::string& AErrMsg);

// For a series of pictures: one encoder, its picture and its output buffer are kept from one picture
// to the next (the functions above set up and clear an HD picture's worth of them for each file).
// Pictures may change size and format; each file is complete on its own. One thread at a time.
class TPNGWriter {
public:
  TPNGWriter();
  ~TPNGWriter();
  TPNGWriter(const TPNGWriter&) = delete;
  TPNGWriter& operator=(const TPNGWriter&) = delete;

  bool Encode(const TBitmap& ABitmap, std::vector<std::uint8_t>& AData, std::string& AErrMsg);
  bool SaveToStream(const TBitmap& ABitmap, std::ostream& AStream, std::string& AErrMsg);
  bool SaveToFile(const TBitmap& ABitmap, const std::string& AFileName, std::string& AErrMsg);

private:
  struct TState;
  // Encodes into the state's packet; false with the reason.
  bool EncodePacket(const TBitmap& ABitmap, std::string& AErrMsg);
  std::unique_ptr<TState> FState;
};

}  // namespace vantor
