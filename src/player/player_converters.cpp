// The player's two format converters (hook and capture bitmaps), from the support layer.
#include "player/player_seams.h"
#include "support/format_converter.h"

namespace vantor {

TConverterPtr CreateFormatConverter() { return TConverterPtr(new TFormatConverter); }

template <>
void TOwnedDeleter<TFormatConverter>::operator()(TFormatConverter* p) const { delete p; }

int ConverterBitsPixel(const TFormatConverter* converter) { return converter->BitsPixel(); }

void SetConverterBitsPixel(TFormatConverter* converter, int value) { converter->SetBitsPixel(value); }

}  // namespace vantor
