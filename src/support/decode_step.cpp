#include "support/decode_step.h"

#include "loader/av_api.h"

namespace vantor {

TDecodeStatus TDecodeStep::Send(AVCodecContext* codec, const AVPacket* packet) {
  Error = 0;
  const bool drain = !packet || packet->size == 0;
  const int ret = avcodec::avcodec_send_packet(codec, drain ? nullptr : packet);
  if (ret >= 0) return TDecodeStatus::kNeedPacket;  // accepted: the frames come from Receive
  // A second end-of-stream request, or a packet after one: nothing more will come out until a flush.
  if (ret == AVERROR_EOF) return TDecodeStatus::kDrained;
  // The codec still holds frames: the caller broke the receive-first rule. The packet is not taken;
  // report it as lost rather than spin.
  Error = ret;
  return TDecodeStatus::kFailed;
}

TDecodeStatus TDecodeStep::Receive(AVCodecContext* codec, AVFrame* frame) {
  Error = 0;
  avutil::av_frame_unref(frame);
  const int ret = avcodec::avcodec_receive_frame(codec, frame);
  if (ret >= 0) return TDecodeStatus::kFrame;
  if (ret == AVERROR(EAGAIN)) return TDecodeStatus::kNeedPacket;
  if (ret == AVERROR_EOF) return TDecodeStatus::kDrained;
  Error = ret;
  return TDecodeStatus::kFailed;
}

}  // namespace vantor
