#pragma once
// Saving a bitmap as PNG through the media libraries' PNG encoder (libavcodec and libavutil must be
// loaded). The picture is written as 8-bit RGB: the 32-bit format's fourth byte is reserved in a
// device-independent bitmap and is not kept, and 8-bit pictures are written through their palette.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/bitmap.h"

namespace vantor {

// The PNG file's bytes in `AData`. False with the reason in `AErrMsg`.
bool EncodeBitmapPNG(const TBitmap& ABitmap, std::vector<std::uint8_t>& AData, std::string& AErrMsg);
bool SaveBitmapToPNGStream(const TBitmap& ABitmap, std::ostream& AStream, std::string& AErrMsg);
bool SaveBitmapToPNGFile(const TBitmap& ABitmap, const std::string& AFileName, std::string& AErrMsg);

}  // namespace vantor
