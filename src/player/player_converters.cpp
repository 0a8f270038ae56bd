// The player's two format converters (hook and capture bitmaps), from the support layer.
#include "player/player_seams.h"

#if __has_include("support/format_converter.h")
#include "support/format_converter.h"
#define VANTOR_PLAYER_HAS_CONVERTER 1
#else
#define VANTOR_PLAYER_HAS_CONVERTER 0
#endif

namespace vantor {

#if VANTOR_PLAYER_HAS_CONVERTER

TConverterPtr CreateFormatConverter() { return TConverterPtr(new TFormatConverter); }

template <>
void TOwnedDeleter<TFormatConverter>::operator()(TFormatConverter* p) const { delete p; }

int ConverterBitsPixel(const TFormatConverter* converter) { return converter->BitsPixel(); }

void SetConverterBitsPixel(TFormatConverter* converter, int value) { converter->SetBitsPixel(value); }

#else
// The support layer's format converter is not part of this build yet: the player holds none and
// reports 0 bits per pixel; a setting has nothing to go to.

TConverterPtr CreateFormatConverter() { return TConverterPtr(); }

template <>
void TOwnedDeleter<TFormatConverter>::operator()(TFormatConverter*) const {}

int ConverterBitsPixel(const TFormatConverter*) { return 0; }

void SetConverterBitsPixel(TFormatConverter*, int) {}

#endif

}  // namespace vantor
