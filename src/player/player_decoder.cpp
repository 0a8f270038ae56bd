// The player's decoder object, which reports the media information of the playing file. It is a
// TFFDecoder of the decoder component; this file is where the player creates and frees it, and it is
// filled in when the decoder component joins the build. Until then the player has no decoder object
// and Decoder() answers nullptr.
#include "player/player_seams.h"

namespace vantor {

TDecoderPtr CreatePlayerDecoder() { return TDecoderPtr(); }

// No TFFDecoder is ever created here yet, so there is never one to free.
template <>
void TOwnedDeleter<TFFDecoder>::operator()(TFFDecoder*) const {}

}  // namespace vantor
