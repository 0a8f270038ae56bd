#pragma once
// How a person sees a decoded picture: phones and editing tools store a turn for the display (a
// "rotate" tag or a display matrix) instead of turning the coded pictures. The player turns them as
// it shows them (AutoRotate); these give the same turn to a program that writes pictures out.
// No state, no lock: any thread may call them on objects it owns.
#include "decoder/ff_decoder.h"
#include "platform/bitmap.h"

namespace vantor {

// The clockwise turn, in degrees (0, 90, 180 or 270), that the player gives the pictures of video
// stream AStreamIndex (-1: the first video stream) of the decoder's open file: the stream's "rotate"
// tag, else its display matrix, to the nearest quarter turn. 0 without a file or such a stream.
int DisplayRotation(const TFFDecoder& ADecoder, int AStreamIndex = -1);

// ADest := ASource turned clockwise by ARotation degrees (0, 90, 180 or 270; anything else copies),
// in ASource's pixel format (and palette).
void TurnBitmap(const TBitmap& ASource, TBitmap& ADest, int ARotation);

}  // namespace vantor
