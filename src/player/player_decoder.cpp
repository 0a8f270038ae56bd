// The player's decoder object, which reports the media information of the playing file. It is a
// TFFDecoder of the decoder component, created without owner; the player frees it in its destructor.
#include "decoder/ff_decoder.h"
#include "player/player_seams.h"

namespace vantor {

TDecoderPtr CreatePlayerDecoder() { return TDecoderPtr(new TFFDecoder(nullptr)); }

template <>
void TOwnedDeleter<TFFDecoder>::operator()(TFFDecoder* decoder) const {
  delete decoder;
}

}  // namespace vantor
