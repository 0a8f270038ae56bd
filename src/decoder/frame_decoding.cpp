// TFFDecoder: pictures. Decoding the next picture (of one stream, or the next picture or sound of
// either kind), the private copy of the picture with its stamps, and the steps to the next key
// frame, the previous key frame and the previous picture.
#include <algorithm>
#include <cstring>

#include "support/decode_step.h"
#include "support/deinterlace.h"
#include "decoder/decoder_av.h"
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
constexpr const char* kSeekExact = "SeekExact()";
constexpr const char* kPreviousKeyFrame = "DecodePreviousKeyFrame()";
constexpr const char* kPreviousFrame = "DecodePreviousFrame()";
// Seeks one step may make before it gives up: the target moves back by a doubling amount, so this
// reaches back 2^24 picture intervals; timestamps that never lead there are broken.
constexpr int kMaxSeeksPerStep = 24;
// How far ahead of the held picture SeekExact decodes on instead of seeking (microseconds).
constexpr std::int64_t kForwardReach = 2000000;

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
  FPicture.ColorSpace = AVCOL_SPC_UNSPECIFIED;
  FPicture.ColorRange = AVCOL_RANGE_UNSPECIFIED;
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
  // A codec's frame is reference-counted: holding a reference keeps its pixels for as long as the
  // picture is held, at no cost, where a copy of a 1080p picture cost more than converting it.
  // Only a picture in a buffer of our own (the deinterlaced one) is copied.
  if (!FAV->HeldFrame) FAV->HeldFrame.reset(avutil::av_frame_alloc());
  if (FAV->HeldFrame) avutil::av_frame_unref(FAV->HeldFrame.get());
  const bool referenced = FAV->HeldFrame && AFrame->buf[0] && avutil::av_frame_ref(FAV->HeldFrame.get(), AFrame) >= 0;
  if (!referenced && FPicture.Size < size) {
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
  FPicture.ColorSpace = AFrame->colorspace;
  FPicture.ColorRange = AFrame->color_range;

  // The picture's own presentation time. The decoding stamp of the packet that completed it matches
  // only while the codec gives each picture exactly its reorder delay after its packet: it does not
  // with frame threads, nor where the container's decoding stamps run ahead of the presentation
  // stamps by more than that (MPEG-TS with B-frames), and then every picture took a neighbour's time.
  // A picture without any stamp (the last one a codec gives when drained, for some codecs) was given
  // the time one interval after its predecessor when it came out (StampFrame).
  if (FPicture.PTS != kNoPtsValue) FLastPTS = FPicture.PTS;
  FPicture.PTS = FrameTime(AFrame);
  if (FPicture.PTS != kNoPtsValue) GetLogger()->Log(this, llDebug, "decode PTS: %0.3f", FPicture.PTS / 1000000.0);
  // The stamps of the picture's own packet, which the codec carries with the frame.
  FPicture.OriginalDTS = AFrame->pkt_dts;
  FPicture.OriginalPTS = AFrame->pts;
  FPicture.StreamIndex = FDesireVideoIndex;
  FPicture.Position = AFrame->pkt_pos;

  if (referenced) {
    FPicture.Picture = TAVPicture {};
    for (int i = 0; i < 4; ++i) {
      FPicture.Picture.data[i] = FAV->HeldFrame->data[i];
      FPicture.Picture.linesize[i] = FAV->HeldFrame->linesize[i];
    }
  } else {
    avutil::av_image_fill_arrays(FPicture.Picture.data, FPicture.Picture.linesize, FPicture.Buffer, fmt,
                                 AFrame->width, AFrame->height, 1);
    avutil::av_image_copy(FPicture.Picture.data, FPicture.Picture.linesize,
                          const_cast<const std::uint8_t**>(AFrame->data), AFrame->linesize, fmt, AFrame->width,
                          AFrame->height);
  }
  FPicture.Ready = true;
  return 1;
}

int TFFDecoder::ReceiveVideoFrame() {
  if (!FAV->DecodedFrame) FAV->DecodedFrame.reset(avutil::av_frame_alloc());
  if (!FAV->DecodedFrame) return AVERROR(ENOMEM);
  switch (FStep->Receive(FAV->VideoCodec.get(), FAV->DecodedFrame.get())) {
    case TDecodeStatus::kFrame: return 1;
    case TDecodeStatus::kFailed: return FStep->Error;
    default: return 0;
  }
}

int TFFDecoder::PresentVideoFrame() {
  AVFrame* frame = FAV->DecodedFrame.get();
  GetLogger()->Log(this, llDebug, "pkt.st_idx=%d, dts=%lld, pts=%lld, flags=%d, pict_type=%d(%s)",
                   FDesireVideoIndex, static_cast<long long>(frame->pkt_dts), static_cast<long long>(frame->pts),
                   frame->key_frame ? 1 : 0, int(frame->pict_type), picture_type_name(frame->pict_type).c_str());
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
      if (!FAV->DeintFrame) FAV->DeintFrame.reset(avutil::av_frame_alloc());
      int ret = -1;
      if (FAV->DeintFrame) {
        ret = deinterlace_frame(frame, FAV->DeintFrame.get(), FDeintBuf);
      }
      if (ret < 0) {
        GetLogger()->Log(this, llError, "deinterlacing failed.");
        FDeinterlace = false;
      } else {
        frame = FAV->DeintFrame.get();
      }
    }
  }
  const int stored = StorePicture(frame);
  return stored < 0 ? stored : 1;
}

void TFFDecoder::StampFrame(AVFrame* AFrame) {
  std::int64_t& ts = AFrame->best_effort_timestamp;
  if (ts == kNoPtsValue) ts = AFrame->pts;
  if (ts == kNoPtsValue && FLastFrameStamp != kNoPtsValue) {
    // One step after the previous picture: the step between the two before it, else the frame's own
    // duration, else one interval of the frame rate.
    const AVStream* st = FFileHandle->streams[FDesireVideoIndex];
    std::int64_t step = FStampStep;
    if (step <= 0) step = AFrame->pkt_duration;
    if (step <= 0 && FFrameRate.num > 0 && FFrameRate.den > 0)
      step = avutil::av_rescale_q(1, AVRational {FFrameRate.den, FFrameRate.num}, st->time_base);
    if (step > 0) ts = FLastFrameStamp + step;
  }
  if (ts == kNoPtsValue) return;
  if (FLastFrameStamp != kNoPtsValue && ts > FLastFrameStamp) FStampStep = ts - FLastFrameStamp;
  FLastFrameStamp = ts;
}

void TFFDecoder::SendVideoPacket(AVCodecContext* ACodec, const AVPacket* APacket) {
  FVideoStamps = TPacketStamps {APacket->dts, APacket->pts, APacket->pos, APacket->stream_index, APacket->flags};
  // A picture that follows a key frame in decoding order but is shown before it belongs to an open
  // group of pictures: it refers back into the group before, so decoding that starts at such a key
  // frame loses pictures near it (and codecs may drop later ones whose references are missing).
  if (APacket->size > 0 && APacket->pts != kNoPtsValue) {
    if (APacket->flags & AV_PKT_FLAG_KEY)
      FLastKeyPacketPts = APacket->pts;
    else if (FLastKeyPacketPts != kNoPtsValue && APacket->pts < FLastKeyPacketPts)
      FOpenGop = true;
  }
  // After a seek by search (MPEG-TS and -PS) the first packets may be the tail of a cut packet, and
  // the parser may join the first key frame with a stamp that belongs to a later packet (such a
  // packet has no byte position of its own), so the codec would show it under another picture's
  // time: decoding starts at a key frame read whole, or else at the second key frame.
  if (FAwaitStampedKey && APacket->size > 0) {
    if (!(APacket->flags & AV_PKT_FLAG_KEY)) return;
    if (APacket->pos < 0 && !FCutKeySeen) {
      FCutKeySeen = true;
      return;
    }
    FAwaitStampedKey = false;
  }
  // A picture that is not a key frame is never shown in this mode: not decoding it is the saving.
  if (FSkipNonKeyFrames && APacket->size > 0 && !(APacket->flags & AV_PKT_FLAG_KEY)) return;
  FStep->Send(ACodec, APacket);
}

void TFFDecoder::SetSkipNonKeyFrames(bool Value) {
  FSkipNonKeyFrames = Value;
  if (FAV->VideoCodec) FAV->VideoCodec->skip_frame = Value ? AVDISCARD_NONKEY : AVDISCARD_DEFAULT;
}

void TFFDecoder::DropPendingFrame() {
  if (FAV->PendingFrame) avutil::av_frame_unref(FAV->PendingFrame.get());
}

bool TFFDecoder::NextVideoFrame(int AIndex, AVCodecContext* ACodec, const char* AOperation) {
  if (FAV->PendingFrame && FAV->PendingFrame->buf[0]) {
    if (!FAV->DecodedFrame) FAV->DecodedFrame.reset(avutil::av_frame_alloc());
    if (!FAV->DecodedFrame) return false;
    avutil::av_frame_unref(FAV->DecodedFrame.get());
    avutil::av_frame_move_ref(FAV->DecodedFrame.get(), FAV->PendingFrame.get());
    return true;
  }
  for (;;) {
    // Pictures the codec still holds from earlier packets come first; a failed picture is lost and
    // reading goes on.
    if (ReceiveVideoFrame() > 0) {
      StampFrame(FAV->DecodedFrame.get());
      return true;
    }
    if (!ReadPacket(AOperation, AIndex)) return false;
    if (FAV->Packet->stream_index == AIndex) SendVideoPacket(ACodec, FAV->Packet.get());
    avcodec::av_packet_unref(FAV->Packet.get());
  }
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
  if (!NextVideoFrame(index, codec, kDecodeVideo)) return false;
  return PresentVideoFrame() > 0;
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
  if (vcodec && FAV->PendingFrame && FAV->PendingFrame->buf[0] && NextVideoFrame(video, vcodec, kDecodeBoth))
    return PresentVideoFrame() > 0 ? drVideo : drError;
  if (vcodec && ReceiveVideoFrame() > 0) return PresentVideoFrame() > 0 ? drVideo : drError;
  // The end-of-stream request goes to the video codec; when only sound is decoded it goes to the
  // audio codec, so that the sound it still holds is not lost.
  const int emptyStream = video >= 0 ? video : audio;
  for (;;) {
    if (!ReadPacket(kDecodeBoth, emptyStream)) return drError;
    const int st = FAV->Packet->stream_index;
    TDecodeResult result = drError;
    bool done = false;
    if (vcodec && st == video) {
      SendVideoPacket(vcodec, FAV->Packet.get());
      if (ReceiveVideoFrame() > 0) {
        done = true;
        result = PresentVideoFrame() > 0 ? drVideo : drError;
      }
    } else if (acodec && st == audio) {
      const int ret = DecodeAudioPacket(FAudioParam, acodec, FAV->Packet.get());
      done = ret != 0;
      result = ret > 0 ? drAudio : drError;
    }
    avcodec::av_packet_unref(FAV->Packet.get());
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

std::int64_t TFFDecoder::FrameTime(const AVFrame* AFrame) const {
  // The codec's best guess from the picture's own packet; the decoding stamp of that packet only for
  // a picture that never went through StampFrame (it has no other).
  std::int64_t raw = AFrame->best_effort_timestamp;
  if (raw == kNoPtsValue) raw = AFrame->pts;
  if (raw == kNoPtsValue) raw = AFrame->pkt_dts;
  if (raw == kNoPtsValue) return kNoPtsValue;
  const AVStream* st = FFileHandle->streams[FDesireVideoIndex];
  if (st->start_time != kNoPtsValue) raw -= st->start_time;
  return avutil::av_rescale_q(raw, st->time_base, kMicroseconds);
}

std::int64_t TFFDecoder::PictureTolerance() const {
  // Containers round picture times to their time base (a millisecond for Matroska and WebM), so a
  // picture's time and the time a caller computed for it differ by up to one tick. Half an interval
  // keeps neighbours apart at any frame rate.
  return std::max<std::int64_t>(std::min<std::int64_t>(StepInterval(FFrameRate) / 2, 1000), 1);
}

bool TFFDecoder::CanRewindByBytes() const {
  const AVInputFormat* fmt = FFileHandle->iformat;
  return FFileHandle->pb && !(fmt->flags & AVFMT_NO_BYTE_SEEK) && !fmt->read_seek && !fmt->read_seek2;
}

std::int64_t TFFDecoder::TickAtOrBefore(std::int64_t AUs) const {
  // Seek rescales microseconds to the stream's time base to the nearest tick. A step's limit lies
  // just before the picture it starts from, and in a coarse time base (AVI: one tick per picture) it
  // came back as that picture's tick: the first seek landed on the key frame the step started from
  // and the step cost a second one.
  if (FSeekIndex < 0) return AUs;
  const AVRational tb = FFileHandle->streams[FSeekIndex]->time_base;
  if (tb.num <= 0 || tb.den <= 0) return AUs;
  const std::int64_t tick = avutil::av_rescale_q(AUs, kMicroseconds, tb);
  if (tick == INT64_MIN || tick == INT64_MAX || avutil::av_rescale_q(tick, tb, kMicroseconds) <= AUs) return AUs;
  const std::int64_t before = avutil::av_rescale_q(tick - 1, tb, kMicroseconds);
  // Seek takes 0 for the start of the file and aims half a picture before it, where an index has no
  // entry (a second attempt follows); the first microsecond is the same tick.
  return before == 0 && AUs > 0 ? 1 : before;
}

int TFFDecoder::LandAtOrBefore(int AIndex, AVCodecContext* ACodec, std::int64_t ALimit, const char* AOperation,
                               std::int64_t AExcludePos) {
  const std::int64_t interval = StepInterval(FFrameRate);
  std::int64_t target = ALimit;
  std::int64_t back = interval;
  bool rewound = false;
  for (int seeks = 0; seeks < kMaxSeeksPerStep; ++seeks) {
    // The demultiplexer lands on a key frame whose time stamp (often its decoding stamp, earlier than
    // when it is shown) is at or before the target; a landing after the limit means the target has
    // to move back, by a growing step so that a long group of pictures costs few seeks.
    const bool ok = rewound ? Seek(0, TSeekFlags {sfByte}) : Seek(TickAtOrBefore(target), TSeekFlags {sfBackward});
    if (!ok) return -1;
    if (!NextVideoFrame(AIndex, ACodec, AOperation)) {
      // Nothing decodable after the landing: the target lies past the last picture's key frame, or
      // the stretch after it is broken. Only an earlier target can help.
      if (rewound || (target < 0 && !CanRewindByBytes())) return -1;
      if (target < 0) {
        rewound = true;
      } else {
        target -= back;
        back *= 2;
      }
      continue;
    }
    const std::int64_t t = FrameTime(FAV->DecodedFrame.get());
    // The picture the step started from, found again under another stamp (a program stream's
    // demultiplexer can give a key frame the stamp of a later packet right after a seek), is no
    // earlier landing.
    const bool same = AExcludePos >= 0 && FAV->DecodedFrame->pkt_pos == AExcludePos;
    if (!same && (t == kNoPtsValue || t <= ALimit)) return 1;
    // From the very start there is nothing earlier: the limit lies before the first picture.
    if (rewound) return 0;
    if (target < 0) {
      // Already aimed before the start. A search over the stream may still land late; its first byte
      // does not.
      if (!CanRewindByBytes()) return 0;
      rewound = true;
      continue;
    }
    target = std::min(target, t) - back;
    back *= 2;
  }
  LogErrorFmt(kLibLogError,
              "%s.%s: no picture found at or before %0.3f seconds after %d seeks: the stream's time stamps "
              "do not lead there.",
              ClassName().c_str(), AOperation, ALimit / 1000000.0, kMaxSeeksPerStep);
  return -1;
}

int TFFDecoder::LandForDecoding(int AIndex, AVCodecContext* ACodec, std::int64_t ALimit, const char* AOperation) {
  const int landed = LandAtOrBefore(AIndex, ACodec, ALimit, AOperation);
  if (landed <= 0 || !FOpenGop || !FAV->DecodedFrame->key_frame) return landed;
  // In an open group of pictures decoding from its own key frame loses pictures; from the key frame
  // before, every picture of the group has its references.
  const std::int64_t key = FrameTime(FAV->DecodedFrame.get());
  if (key == kNoPtsValue || key <= 0) return landed;
  const int earlier = LandAtOrBefore(AIndex, ACodec, key - PictureTolerance(), AOperation);
  return earlier != 0 ? earlier : LandAtOrBefore(AIndex, ACodec, ALimit, AOperation);
}

bool TFFDecoder::DecodeUpTo(int AIndex, AVCodecContext* ACodec, std::int64_t ALimit, const char* AOperation) {
  if (!FAV->CandidateFrame) FAV->CandidateFrame.reset(avutil::av_frame_alloc());
  if (!FAV->PendingFrame) FAV->PendingFrame.reset(avutil::av_frame_alloc());
  if (!FAV->CandidateFrame || !FAV->PendingFrame) return false;
  // Pictures on the way are only compared, not copied: the one kept is stored once at the end.
  avutil::av_frame_unref(FAV->CandidateFrame.get());
  avutil::av_frame_move_ref(FAV->CandidateFrame.get(), FAV->DecodedFrame.get());
  for (;;) {
    if (!NextVideoFrame(AIndex, ACodec, AOperation)) break;  // the candidate is the last picture
    const std::int64_t t = FrameTime(FAV->DecodedFrame.get());
    if (t != kNoPtsValue && t > ALimit) {
      avutil::av_frame_move_ref(FAV->PendingFrame.get(), FAV->DecodedFrame.get());
      break;
    }
    avutil::av_frame_unref(FAV->CandidateFrame.get());
    avutil::av_frame_move_ref(FAV->CandidateFrame.get(), FAV->DecodedFrame.get());
  }
  avutil::av_frame_unref(FAV->DecodedFrame.get());
  avutil::av_frame_move_ref(FAV->DecodedFrame.get(), FAV->CandidateFrame.get());
  // The end of the file may have been reached while looking one picture ahead; the picture set aside
  // (if any) still comes first.
  if (FEOF && FAV->PendingFrame->buf[0]) FEOF = false;
  return PresentVideoFrame() > 0;
}

bool TFFDecoder::AdvanceTo(int AIndex, AVCodecContext* ACodec, std::int64_t ALimit) {
  if (!FAV->CandidateFrame) FAV->CandidateFrame.reset(avutil::av_frame_alloc());
  if (!FAV->PendingFrame) FAV->PendingFrame.reset(avutil::av_frame_alloc());
  if (!FAV->CandidateFrame || !FAV->PendingFrame) return false;
  avutil::av_frame_unref(FAV->CandidateFrame.get());
  while (NextVideoFrame(AIndex, ACodec, kSeekExact)) {
    const std::int64_t t = FrameTime(FAV->DecodedFrame.get());
    if (t != kNoPtsValue && t > ALimit) {
      avutil::av_frame_move_ref(FAV->PendingFrame.get(), FAV->DecodedFrame.get());
      break;
    }
    avutil::av_frame_unref(FAV->CandidateFrame.get());
    avutil::av_frame_move_ref(FAV->CandidateFrame.get(), FAV->DecodedFrame.get());
  }
  if (FEOF && FAV->PendingFrame->buf[0]) FEOF = false;
  // Nothing between: the held picture is still the one shown.
  if (!FAV->CandidateFrame->buf[0]) return true;
  avutil::av_frame_unref(FAV->DecodedFrame.get());
  avutil::av_frame_move_ref(FAV->DecodedFrame.get(), FAV->CandidateFrame.get());
  return PresentVideoFrame() > 0;
}

bool TFFDecoder::SeekExact(std::int64_t APTS) {
  const int index = SelectVideoStream(-1);
  if (index < 0 || !CanSeek()) return false;
  AVCodecContext* codec = OpenVideoCodec(index);
  if (!codec) return false;
  std::int64_t limit;
  if (__builtin_add_overflow(APTS, PictureTolerance(), &limit)) limit = INT64_MAX;
  // A time a little ahead of the held picture is reached by decoding on: a seek would land on a key
  // frame before it and decode the same pictures again (a series of times one second apart costs
  // one pass over the file this way).
  if (FPicture.Ready && FPicture.PTS != kNoPtsValue && FPicture.PTS <= limit &&
      limit - FPicture.PTS <= kForwardReach)
    return AdvanceTo(index, codec, limit);
  if (LandForDecoding(index, codec, limit, kSeekExact) < 0) return false;
  return DecodeUpTo(index, codec, limit, kSeekExact);
}

bool TFFDecoder::DecodePreviousKeyFrame(int AStreamIndex) {
  const int index = SelectVideoStream(AStreamIndex);
  if (index < 0) return false;
  // A still picture never seeks and is its own previous key frame.
  if (IsImage2()) return FPicture.Ready || Decode(AStreamIndex);
  AVCodecContext* codec = OpenVideoCodec(index);
  if (!codec) return false;
  const std::int64_t reference =
      LastPictureTime(FFileHandle->duration != kNoPtsValue ? FFileHandle->duration : 0);
  // The first picture decoded after a backward seek is the key frame the demultiplexer landed on.
  // Landing at or after the reference means the seek did not get back far enough; LandAtOrBefore
  // moves the target back until it does, and reports when no earlier landing exists (the reference is
  // the first key frame), so that a loop of steps back ends there.
  const std::int64_t limit = reference - PictureTolerance();
  const int landed = LandAtOrBefore(index, codec, limit, kPreviousKeyFrame, FPicture.Position);
  if (landed > 0 && !CanRewindByBytes()) return PresentVideoFrame() > 0;
  if (landed > 0) {
    // A search lands on some key frame before the limit, not necessarily the last one. Look ahead
    // through the key frames alone (the others are not decoded) for the last one before the limit,
    // then land on it again, so that decoding goes on from it.
    std::int64_t best = FrameTime(FAV->DecodedFrame.get());
    const bool skipping = FSkipNonKeyFrames;
    FSkipNonKeyFrames = true;
    while (NextVideoFrame(index, codec, kPreviousKeyFrame)) {
      const std::int64_t t = FrameTime(FAV->DecodedFrame.get());
      if (t == kNoPtsValue || t > limit) break;
      if (FAV->DecodedFrame->key_frame) best = t;
    }
    FSkipNonKeyFrames = skipping;
    if (LandAtOrBefore(index, codec, best, kPreviousKeyFrame) > 0 && DecodeUpTo(index, codec, best, kPreviousKeyFrame))
      return true;
  }
  if (landed == 0) {
    // Keep the first picture held so that the decoder stays where the caller was.
    PresentVideoFrame();
    LogErrorFmt(kLibLogInfo, "%s.%s: no key frame before %0.3f seconds.", ClassName().c_str(), kPreviousKeyFrame,
                reference / 1000000.0);
  }
  LogError(kLibLogError, "Could not seek to the previous key-frame. " + FLastErrMsg);
  return false;
}

bool TFFDecoder::DecodePreviousFrame(int AStreamIndex) {
  const int index = SelectVideoStream(AStreamIndex);
  if (index < 0) return false;
  if (IsImage2()) return FPicture.Ready || Decode(AStreamIndex);
  AVCodecContext* codec = OpenVideoCodec(index);
  if (!codec) return false;
  const std::int64_t last = LastPictureTime(0);
  // The previous picture is the last one before the current one. Picture times are compared with a
  // tolerance: "last minus two intervals" fell below the rounded time of the picture two back (0, 67,
  // 133 ms at 15 fps), and the step gave the first picture instead of the second.
  const std::int64_t limit = last - PictureTolerance();
  const int landed = LandForDecoding(index, codec, limit, kPreviousFrame);
  if (landed < 0) return false;
  // No picture before the current one: the first picture stays the answer.
  if (landed == 0) return PresentVideoFrame() > 0;
  return DecodeUpTo(index, codec, limit, kPreviousFrame);
}

}  // namespace vantor
