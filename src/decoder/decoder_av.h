#pragma once
// The media-library objects a TFFDecoder owns. Each is freed by its owner: when it is replaced, when
// a codec closes, and when the decoder goes. They sit here rather than in ff_decoder.h because the
// owners name the loader's free functions, which a host's build does not have.
//
// Internal header: include it only from the decoder's .cpp files.
#include "decoder/ff_decoder.h"
#include "loader/av_api.h"
#include "support/av_ptr.h"

namespace vantor {

using TAVFrameOwner = TAVPtr<AVFrame, &avutil::av_frame_free>;
using TAVCodecOwner = TAVPtr<AVCodecContext, &avcodec::avcodec_free_context>;

struct TFFDecoder::TAVObjects {
  // --- pictures
  TAVCodecOwner VideoCodec;  // open for FVideoCodecIndex
  TAVFrameOwner DecodedFrame;
  TAVFrameOwner DeintFrame;
  // A picture decoded ahead by a frame-exact seek: the next Decode gives it before reading on.
  TAVFrameOwner PendingFrame;
  TAVFrameOwner CandidateFrame;  // work frame of DecodeUpTo
  TAVFrameOwner HeldFrame;       // a reference to the held picture's frame (FPicture.Picture)
  TAVPtr<AVPacket, &avcodec::av_packet_free> Packet;  // the packet being read

  // --- sound
  TAVCodecOwner AudioCodec;  // open for FAudioCodecIndex
  TAVFrameOwner AudioDecodedFrame;
};

}  // namespace vantor
