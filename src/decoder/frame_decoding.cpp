// TFFDecoder: pictures. Decoding the next picture (of one stream, or the next picture or sound of
// either kind), the private copy of the picture with its stamps, and the steps to the next key
// frame, the previous key frame and the previous picture.
#include <algorithm>
#include <cstring>

#include "decoder/decode_loop.h"
#include "support/deinterlace.h"
#include "decoder/ff_decoder.h"
#include "loader/av_api.h"
#include "platform/cpu.h"
#include "support/logger.h"
#include "support/text_utils.h"

namespace vantor {

namespace {

constexpr AVRational kMicroseconds {1, 1000000};
constexpr const char* kDecodeVideo = "Decode() for video";
constexpr const char* kDecodeBoth = "Decode() for video and/or audio";

// The interval of one picture for the steps by picture. Whole microseconds are the unit of every
// step; a rate of more than a million pictures a second would give 0, and a step of 0 never moves.
std::int64_t StepInterval(AVRational frame_rate) { return std::max<std::int64_t>(frame_interval_us(frame_rate), 1); }

}  // namespace

void TFFDecoder::ResetPictureInfo() {
  if (FPicture.PTS != kNoPtsValue) FLastPTS = FPicture.PTS;
  FPicture.PixFmt = -1;
  FPicture.Width = -1;
  FPicture.Height = -1;
  FPicture.IsKeyFrame = false;
  FPicture.IsInterlaced = false;
  FPicture.IsTopFieldFirst = false;
  FPicture.PictureType = 0;
  FPicture.PTS = kNoPtsValue;
  FPicture.OriginalDTS = kNoPtsValue;
  FPicture.OriginalPTS = kNoPtsValue;
  FPicture.StreamIndex = -1;
  FPicture.Position = -1;
  FPicture.Ready = false;
  FPicture.Frame = nullptr;
}

int TFFDecoder::StorePicture(AVFrame* AFrame) {
  // The frame's own format and size, which the codec context mirrors; reading them from the frame
  // keeps the copy within the buffer even while a size change is under way.
  const auto fmt = static_cast<AVPixelFormat>(AFrame->format);
  const int size = avutil::av_image_get_buffer_size(fmt, AFrame->width, AFrame->height, 1);
  if (size < 0) return size;
  if (FPicture.Size < size) {
    avutil::av_free(FPicture.Buffer);
    FPicture.Buffer = static_cast<std::uint8_t*>(avutil::av_malloc(size));
    FPicture.Size = FPicture.Buffer ? size : 0;
    if (!FPicture.Buffer) {
      FPicture.Ready = false;
      return AVERROR(ENOMEM);
    }
  }
  FPicture.PixFmt = AFrame->format;
  FPicture.Width = AFrame->width;
  FPicture.Height = AFrame->height;
  FPicture.IsKeyFrame = AFrame->key_frame != 0;
  FPicture.IsInterlaced = AFrame->interlaced_frame != 0;
  FPicture.IsTopFieldFirst = AFrame->top_field_first != 0;
  FPicture.Frame = AFrame;
  FPicture.PictureType = AFrame->pict_type;

  // The decoding stamp of the packet that completed the picture (the codec carries it with the
  // frame, whichever packet that was); else the picture's own presentation stamp; else the last
  // packet's.
  std::int64_t raw = AFrame->pkt_dts;
  if (raw == kNoPtsValue) raw = AFrame->pts;
  if (raw == kNoPtsValue) raw = FVideoStamps.pts;
  std::int64_t estimate = kNoPtsValue;
  if (FEOFpkt && FLastPTS != kNoPtsValue && FPicture.PTS != kNoPtsValue) estimate = 2 * FPicture.PTS - FLastPTS;
  if (FPicture.PTS != kNoPtsValue) FLastPTS = FPicture.PTS;
  if (raw == kNoPtsValue) {
    FPicture.PTS = estimate;
  } else {
    const AVStream* st = FFileHandle->streams[FDesireVideoIndex];
    if (st->start_time != kNoPtsValue) raw -= st->start_time;
    FPicture.PTS = avutil::av_rescale_q(raw, st->time_base, kMicroseconds);
    GetLogger()->Log(this, llDebug, "decode PTS: %0.3f", FPicture.PTS / 1000000.0);
  }
  FPicture.OriginalDTS = FVideoStamps.dts;
  FPicture.OriginalPTS = FVideoStamps.pts;
  FPicture.StreamIndex = FVideoStamps.stream_index;
  FPicture.Position = FVideoStamps.pos;

  avutil::av_image_fill_arrays(FPicture.Picture.data, FPicture.Picture.linesize, FPicture.Buffer, fmt,
                               AFrame->width, AFrame->height, 1);
  avutil::av_image_copy(FPicture.Picture.data, FPicture.Picture.linesize, const_cast<const std::uint8_t**>(AFrame->data),
                        AFrame->linesize, fmt, AFrame->width, AFrame->height);
  FPicture.Ready = true;
  return 1;
}

int TFFDecoder::ReceiveVideoFrame() {
  if (!FDecodedFrame) FDecodedFrame = avutil::av_frame_alloc();
  if (!FDecodedFrame) return AVERROR(ENOMEM);
  switch (FStep->Receive(FVideoCodec, FDecodedFrame)) {
    case TDecodeStatus::kFrame: break;
    case TDecodeStatus::kFailed: return FStep->Error;
    default: return 0;
  }
  AVFrame* frame = FDecodedFrame;
  GetLogger()->Log(this, llDebug, "pkt.st_idx=%d, dts=%lld, pts=%lld, flags=%d, pict_type=%d(%s)",
                   FVideoStamps.stream_index, static_cast<long long>(FVideoStamps.dts),
                   static_cast<long long>(FVideoStamps.pts), FVideoStamps.flags, int(frame->pict_type),
                   picture_type_name(frame->pict_type).c_str());

  if (FDeinterlace) {
    const auto fmt = static_cast<AVPixelFormat>(frame->format);
    const int size = avutil::av_image_get_buffer_size(fmt, frame->width, frame->height, 1);
    if (size > 0 && (!FDeintBuf || FDeintSize < size)) {
      avutil::av_free(FDeintBuf);
      FDeintBuf = static_cast<std::uint8_t*>(avutil::av_malloc(size));
      FDeintSize = FDeintBuf ? size : 0;
    }
    if (!FDeintBuf || size <= 0) {
      GetLogger()->Log(this, llError, "deinterlace buffer malloc error.");
      FDeinterlace = false;
    } else {
      if (!FDeintFrame) FDeintFrame = avutil::av_frame_alloc();
      int ret = -1;
      if (FDeintFrame) {
        avutil::av_frame_unref(FDeintFrame);
        // A picture that carries the decoded frame's properties with its planes in our buffer.
        FDeintFrame->format = frame->format;
        FDeintFrame->width = frame->width;
        FDeintFrame->height = frame->height;
        FDeintFrame->key_frame = frame->key_frame;
        FDeintFrame->interlaced_frame = frame->interlaced_frame;
        FDeintFrame->top_field_first = frame->top_field_first;
        FDeintFrame->pict_type = frame->pict_type;
        FDeintFrame->pts = frame->pts;
        FDeintFrame->pkt_dts = frame->pkt_dts;
        FDeintFrame->best_effort_timestamp = frame->best_effort_timestamp;
        FDeintFrame->pkt_pos = frame->pkt_pos;
        avutil::av_image_fill_arrays(FDeintFrame->data, FDeintFrame->linesize, FDeintBuf, fmt, frame->width,
                                     frame->height, 1);
        ret = deinterlace_picture(FDeintFrame->data, FDeintFrame->linesize, frame->data, frame->linesize,
                                  frame->format, frame->width, frame->height);
        ClearMMXState();
      }
      if (ret < 0) {
        GetLogger()->Log(this, llError, "deinterlacing failed.");
        FDeinterlace = false;
      } else {
        frame = FDeintFrame;
      }
    }
  }
  const int stored = StorePicture(frame);
  return stored < 0 ? stored : 1;
}

int TFFDecoder::DecodeVideoPacket(AVCodecContext* ACodec, const AVPacket* APacket) {
  FVideoStamps = TPacketStamps {APacket->dts, APacket->pts, APacket->pos, APacket->stream_index, APacket->flags};
  if (FStep->Send(ACodec, APacket) == TDecodeStatus::kFailed) return FStep->Error;
  return ReceiveVideoFrame();
}

bool TFFDecoder::Decode(int AStreamIndex) {
  const int index = SelectVideoStream(AStreamIndex);
  if (index < 0) return false;
  // A still picture is decoded once.
  if (FPicture.Ready && IsImage2()) return true;
  if (FEOF && FEOFpkt) {
    LogErrorFmt(kLibLogInfo, "%s.%s: stream eof reached.", ClassName().c_str(), kDecodeVideo);
    return false;
  }
  AVCodecContext* codec = OpenVideoCodec(index);
  if (!codec) return false;
  // Pictures the codec still holds from earlier packets come first.
  if (ReceiveVideoFrame() > 0) return true;
  for (;;) {
    if (!ReadPacket(kDecodeVideo, index)) return false;
    const bool got = FPacket->stream_index == index && DecodeVideoPacket(codec, FPacket) > 0;
    avcodec::av_packet_unref(FPacket);
    if (got) return true;
  }
}

TDecodeResult TFFDecoder::Decode(TDecodeType AType) {
  const int video = AType == dtBoth || AType == dtVideo ? SelectVideoStream(-1) : -1;
  const int audio = AType == dtBoth || AType == dtAudio ? SelectAudioStream(-1) : -1;
  if (video < 0 && audio < 0) return drError;
  if (FEOF && FEOFpkt) {
    LogErrorFmt(kLibLogInfo, "%s.%s: stream eof reached.", ClassName().c_str(), kDecodeBoth);
    return drError;
  }
  AVCodecContext* vcodec = video >= 0 ? OpenVideoCodec(video) : nullptr;
  if (video >= 0 && !vcodec) return drError;
  AVCodecContext* acodec = audio >= 0 ? OpenAudioCodec(audio) : nullptr;
  if (audio >= 0 && !acodec) return drError;
  if (vcodec && ReceiveVideoFrame() > 0) return drVideo;
  // The end-of-stream request goes to the video codec; when only sound is decoded it goes to the
  // audio codec, so that the sound it still holds is not lost.
  const int emptyStream = video >= 0 ? video : audio;
  for (;;) {
    if (!ReadPacket(kDecodeBoth, emptyStream)) return drError;
    const int st = FPacket->stream_index;
    TDecodeResult result = drError;
    bool done = false;
    if (vcodec && st == video) {
      done = DecodeVideoPacket(vcodec, FPacket) > 0;
      result = drVideo;
    } else if (acodec && st == audio) {
      const int ret = DecodeAudioPacket(FAudioParam, acodec, FPacket);
      done = ret != 0;
      result = ret > 0 ? drAudio : drError;
    }
    avcodec::av_packet_unref(FPacket);
    if (done) return result;
  }
}

bool TFFDecoder::DecodeNextKeyFrame(int AStreamIndex) {
  if (SelectVideoStream(AStreamIndex) < 0) return false;
  std::int64_t target = StepInterval(FFrameRate);
  if (FPicture.PTS != kNoPtsValue && FPicture.PTS > 0) target += FPicture.PTS;
  // Without the backward flag the libraries seek to the first key frame at or after the target.
  if (!Seek(target, TSeekFlags {})) return false;
  return Decode(AStreamIndex);
}

std::int64_t TFFDecoder::LastPictureTime(std::int64_t AFallback) const {
  if (FPicture.PTS != kNoPtsValue) return FPicture.PTS;
  if (FLastPTS != kNoPtsValue) return FLastPTS;
  return AFallback;
}

bool TFFDecoder::DecodePreviousKeyFrame(int AStreamIndex) {
  const int index = SelectVideoStream(AStreamIndex);
  if (index < 0) return false;
  // A stream whose codec cannot be opened gives no picture at any landing; the steps below would
  // otherwise walk back through the whole file one picture interval at a time.
  if (!OpenVideoCodec(index)) return false;
  const std::int64_t interval = StepInterval(FFrameRate);
  const std::int64_t reference =
      LastPictureTime(FFileHandle->duration != kNoPtsValue ? FFileHandle->duration : 0);

  // A backward seek may land on the same key frame (or after the start) again when the target is
  // still inside the current group of pictures: step the target back one interval at a time. The mark
  // remembers where the first landing that decoded from was, so that a landing no earlier is skipped.
  const bool hasIO = FFileHandle->pb != nullptr;
  const std::int64_t start = hasIO ? CurrentBytePosition() : -1;
  enum { kUnset, kArmed, kHeld } mark = kUnset;
  std::int64_t markPos = 0;
  for (std::int64_t k = 1;; ++k) {
    const std::int64_t back = k * interval;
    const std::int64_t before = hasIO ? CurrentBytePosition() : -1;
    // Seek tries both directions: when neither finds a place, an earlier target will not either. A
    // still picture never seeks and is its own previous key frame.
    if (!Seek(reference - back, TSeekFlags {sfBackward}) && !IsImage2()) break;
    std::int64_t after = -1;
    if (hasIO) {
      after = CurrentBytePosition();
      if (after >= start && start > 0 && after != before && reference >= back) continue;
      if (mark == kArmed) {
        markPos = after;
        mark = kHeld;
      } else if (mark == kHeld && markPos > 0 && after >= markPos && reference >= back) {
        continue;
      }
    }
    if (mark == kUnset) mark = kArmed;
    if (Decode(AStreamIndex)) {
      const std::int64_t pts = FPicture.PTS;
      if (pts < reference || pts <= 0 || (pts == reference && reference < back)) return true;
      // The target was before the start and the first picture there is still not before the
      // reference: there is no earlier key frame, and every further step would land here again.
      if (reference < back) break;
      if (mark == kHeld && after < markPos) mark = kArmed;
    } else if (reference < back || FEOF) {
      break;
    }
  }
  LogError(kLibLogError, "Could not seek to the previous key-frame. " + FLastErrMsg);
  return false;
}

bool TFFDecoder::DecodePreviousFrame(int AStreamIndex) {
  if (SelectVideoStream(AStreamIndex) < 0) return false;
  const std::int64_t interval = StepInterval(FFrameRate);
  const std::int64_t last = LastPictureTime(0);
  const std::int64_t wanted = last - 2 * interval;
  std::int64_t best = kNoPtsValue;
  if (!DecodePreviousKeyFrame(AStreamIndex)) return false;
  for (;;) {
    if (FPicture.PTS != kNoPtsValue && FPicture.PTS > wanted) return true;
    if (!Decode(AStreamIndex)) return false;
    if (FPicture.PTS < last) best = FPicture.PTS;
    if (FPicture.PTS == last && DecodePreviousKeyFrame(AStreamIndex)) break;
  }
  if (best != kNoPtsValue)
    while (FPicture.PTS < best && Decode(AStreamIndex)) {
    }
  return true;
}

}  // namespace vantor
