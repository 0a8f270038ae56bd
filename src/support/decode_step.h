#pragma once
// The one send/receive step between a codec of the media libraries and its callers: the decoder
// component and the playback engine.
//
// The libraries take packets and give frames on their own schedule: one packet may give no frame
// (the decoder is still filling its reorder window), one frame, or several; an empty packet asks for
// the frames still held inside (draining), after which the codec gives nothing until it is flushed.
// Every caller goes through these two calls so that the rules live in one place:
//   - call ReceiveFrame until it stops giving frames before sending the next packet (a codec that
//     still holds frames refuses new input);
//   - a packet of size 0 (or none) is the end-of-stream request; sending it twice is harmless.
//
// Internal header: include it only from .cpp files.
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace vantor {

enum class TDecodeStatus {
  // A frame was written into the caller's frame record. More may follow: ask again.
  kFrame,
  // The codec wants the next packet before it can give anything. Recoverable: read on.
  kNeedPacket,
  // The codec has given everything after an end-of-stream request. Recoverable only by a flush
  // (avcodec_flush_buffers), which a seek does.
  kDrained,
  // The codec rejected the packet or failed to decode. The packet is lost; the codec stays usable,
  // so the caller may read on. The error code is stored in the step's Error.
  kFailed,
};

struct TDecodeStep {
  int Error = 0;  // the libraries' code of the last kFailed, 0 otherwise

  // Hands `packet` to the codec (nullptr or size 0: the end-of-stream request).
  TDecodeStatus Send(AVCodecContext* codec, const AVPacket* packet);
  // Takes the next frame the codec holds into `frame` (its previous content is released first).
  TDecodeStatus Receive(AVCodecContext* codec, AVFrame* frame);
};

}  // namespace vantor
