// TFFDecoder: construction, file close, stream choice, codec opening, the packet read step shared by
// every decode loop, seeking, and the bitmap of the held picture.
#include "decoder/ff_decoder.h"

#include <cassert>
#include <cstring>

#include "decoder/decoder_av.h"
#include "support/decode_step.h"
#include "support/media_inputs.h"
#include "loader/av_api.h"
#include "platform/bitmap.h"
#include "platform/exception.h"
#include "support/error_texts.h"
#include "support/format_converter.h"
#include "support/logger.h"
#include "support/text_utils.h"

namespace vantor {

namespace {

constexpr AVRational kMicroseconds {1, 1000000};

}  // namespace

TFFDecoder::TFFDecoder(TComponent* AOwner)
    : TCustomDecoder(AOwner), FAV(std::make_unique<TAVObjects>()),
      FFormatConv(std::make_unique<TFormatConverter>()), FStep(std::make_unique<TDecodeStep>()) {
  ResetPictureInfo();
  FLastPTS = kNoPtsValue;
  ResetWaveInfo();
}

TFFDecoder::~TFFDecoder() {
  // The inherited destructor closes the file too, but by then this class's CloseFile no longer runs;
  // the codecs and the resampler are ours to free.
  CloseFile();
  if (avutil::av_free) {
    avutil::av_free(FPicture.Buffer);
    avutil::av_free(FAudioBuffer);
    avutil::av_free(FResampledBuffer);
    avutil::av_free(FDeintBuf);
  }
  // The frames and the packet go with FAV.
}

void TFFDecoder::CloseFile() {
  FSeekIndex = -1;
  FDesireVideoIndex = -1;
  FFrameRate = AVRational {0, 0};
  FEOF = false;
  FEOFpkt = false;
  ResetPictureInfo();
  DropPendingFrame();
  FLastPTS = kNoPtsValue;
  FDesireAudioIndex = -1;
  ResetWaveInfo();
  FreeResampler();
  FAudioParam = TAudioParam {};
  FAV->VideoCodec.reset();
  FVideoCodecIndex = -1;
  FAV->AudioCodec.reset();
  FAudioCodecIndex = -1;
  FVideoStamps = TPacketStamps {};
  TCustomDecoder::CloseFile();
}

void TFFDecoder::TakeScalerFlags(std::uint32_t AFlags) { FFormatConv->Setsws_flags(static_cast<int>(AFlags)); }

int TFFDecoder::BitmapBitsPixel() const { return FFormatConv->BitsPixel(); }
void TFFDecoder::SetBitmapBitsPixel(int Value) { FFormatConv->SetBitsPixel(Value); }

bool TFFDecoder::CheckOwnHandle() {
  if (!FFileHandle) {
    LogError(kLibLogWarning, "file not loaded.");
    return false;
  }
  if (!FOwnHandle) {
    // An adopted context belongs to the player, which reads from it on its own thread: moving its
    // read position here would corrupt playback.
    static const char* const kText = "file cannot be seeked, handle is readonly.";
    LogError(kLibLogWarning, kText);
    throw Exception(kText);
  }
  return true;
}

bool TFFDecoder::IsImage2() const { return is_still_picture_input(FFileHandle); }

bool TFFDecoder::CanSeek() {
  if (!CheckOwnHandle()) return false;
  if (IsImage2()) {
    LogError(kLibLogInfo, "\"image2\" format cannot to be seeked.");
    return false;
  }
  return true;
}

int TFFDecoder::SelectVideoStream(int AIndex) {
  if (!CheckOwnHandle()) return -1;
  const int index = CheckStreamIndex(AIndex < 0 && FDesireVideoIndex >= 0 ? FDesireVideoIndex : AIndex, AVMEDIA_TYPE_VIDEO,
                                     "no video stream.", "stream #%d is not video stream.");
  if (index < 0) return -1;
  if (index != FDesireVideoIndex) {
    ResetPictureInfo();
    DropPendingFrame();
    FLastFrameStamp = kNoPtsValue;
    FStampStep = 0;
    FLastKeyPacketPts = kNoPtsValue;
    FOpenGop = false;
    const AVStream* st = FFileHandle->streams[index];
    const AVCodecContext* info = StreamCodec(index);
    const AVRational tb = info ? info->time_base : AVRational {0, 1};
    const int ticks = info ? info->ticks_per_frame : 1;
    if (st->avg_frame_rate.num != 0 && st->avg_frame_rate.den != 0) {
      FFrameRate = st->avg_frame_rate;
    } else if (tb.num == st->r_frame_rate.den && st->r_frame_rate.num * ticks == tb.den) {
      FFrameRate = AVRational {tb.den, tb.num};
    } else {
      GetLogger()->Log(this, llInfo,
                       "Seems stream %d codec frame rate differs from container frame rate: %2.2f (%d/%d) -> %2.2f (%d/%d)",
                       index, tb.num ? double(tb.den) / tb.num : 0.0, tb.den, tb.num,
                       st->r_frame_rate.den ? av_q2d(st->r_frame_rate) : 0.0, st->r_frame_rate.num,
                       st->r_frame_rate.den);
      FFrameRate = st->r_frame_rate;
    }
  }
  FDesireVideoIndex = index;
  FSeekIndex = index;
  return index;
}

AVCodecContext* TFFDecoder::OpenStreamDecoder(int AIndex, bool AVideo) {
  const AVStream* st = FFileHandle->streams[AIndex];
  const AVCodecParameters* par = st->codecpar;
  const AVCodec* codec = avcodec::avcodec_find_decoder(par->codec_id);
  if (!codec) {
    LogErrorFmt(kLibLogError, "Unsupported codec (id=%d) for input file stream #%d", int(par->codec_id), AIndex);
    return nullptr;
  }
  // Codec options with a malformed stream specifier (set since the last LoadFile) cannot apply to
  // any stream: the open fails like any other, rather than raising out of a decode call.
  AVDictionary* opts = nullptr;
  int ret = 0;
  try {
    opts = StreamCodecOptions(AIndex, codec);
  } catch (const std::exception&) {
    ret = AVERROR(EINVAL);
  }
  TAVCodecOwner ctx;
  if (ret >= 0) {
    ctx.reset(codec_context_for_stream(st, codec));
    if (!ctx) ret = AVERROR(ENOMEM);
  }
  if (ret >= 0) {
    // Pictures take their time from their own stamps (not from the packet that happened to complete
    // them), so the codec's frame threads may hold several pictures in flight: decoding runs on
    // every core while the caller converts and writes.
    if (AVideo) {
      ctx->thread_count = FVideoThreads;
      ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
      if (FSkipNonKeyFrames) ctx->skip_frame = AVDISCARD_NONKEY;
    }
    ret = avcodec::avcodec_open2(ctx.get(), codec, &opts);
  }
  avutil::av_dict_free(&opts);
  if (ret < 0) {
    LogErrorFmt(kLibLogError, "Error while opening codec for input file stream #%d", AIndex);
    return nullptr;
  }
  return ctx.release();
}

AVCodecContext* TFFDecoder::OpenVideoCodec(int AIndex) {
  const AVCodecParameters* par = FFileHandle->streams[AIndex]->codecpar;
  assert(par->codec_type == AVMEDIA_TYPE_VIDEO);
  if (par->width == 0 || par->height == 0) {
    LogError(kLibLogError, "frame size of codec is invalid.");
    return nullptr;
  }
  if (FAV->VideoCodec && FVideoCodecIndex == AIndex) return FAV->VideoCodec.get();
  FAV->VideoCodec.reset();
  FVideoCodecIndex = -1;
  FAV->VideoCodec.reset(OpenStreamDecoder(AIndex, true));
  if (FAV->VideoCodec) FVideoCodecIndex = AIndex;
  return FAV->VideoCodec.get();
}

std::int64_t TFFDecoder::CurrentBytePosition() const {
  return FFileHandle && FFileHandle->pb ? avformat::avio_seek(FFileHandle->pb, 0, SEEK_CUR) : -1;
}

std::int64_t TFFDecoder::Position() {
  if (!FFileHandle) {
    LogError(kLibLogWarning, "file not loaded.");
    return -1;
  }
  if (!FFileHandle->pb) {
    LogError(kLibLogWarning, "cannot get position");
    return -1;
  }
  return CurrentBytePosition();
}

bool TFFDecoder::ReadPacket(const char* AOperation, int AEmptyStream) {
  if (!FAV->Packet) FAV->Packet.reset(avcodec::av_packet_alloc());
  if (!FAV->Packet) {
    LogError(kLibLogError, error_text(ClassName() + "." + AOperation + ": could not read a packet", AVERROR(ENOMEM)));
    return false;
  }
  FLastRead = avutil::av_gettime();
  const int ret = avformat::av_read_frame(FFileHandle, FAV->Packet.get());
  if (ret >= 0) return true;
  const std::string cls = ClassName();
  if (ret == AVERROR(EAGAIN)) {
    LogErrorFmt(kLibLogInfo, "%s.%s: no data, please try again.", cls.c_str(), AOperation);
    return false;
  }
  if (FEOFpkt) {
    const bool atEnd = !FFileHandle->pb || avformat::avio_feof(FFileHandle->pb) != 0;
    if (ret != AVERROR(EPIPE) && ret != AVERROR_EOF && !atEnd) {
      // The code's own text, not just its number: "#-12" tells a user nothing.
      LogError(kLibLogInfo, error_text(cls + "." + AOperation + ": could not read a packet", ret));
      return false;
    }
    LogErrorFmt(kLibLogInfo, "%s.%s: stream eof reached.", cls.c_str(), AOperation);
    FEOF = true;
    return false;
  }
  // First failed read: hand the codec the end-of-stream request so it gives its delayed frames.
  FEOFpkt = true;
  avcodec::av_packet_unref(FAV->Packet.get());
  FAV->Packet->data = nullptr;
  FAV->Packet->size = 0;
  FAV->Packet->stream_index = AEmptyStream;
  return true;
}

bool TFFDecoder::Seek(std::int64_t APTS, TSeekFlags ASeekFlags) {
  if (!CanSeek()) return false;
  const std::string cls = ClassName();
  if (FFileHandle->pb)
    GetLogger()->Log(this, llDebug, "%s.%s: current position %lld bytes", cls.c_str(), "Seek()",
                     static_cast<long long>(CurrentBytePosition()));

  std::int64_t target = APTS;
  const bool seekVideo = FSeekIndex >= 0 && FFileHandle->streams[FSeekIndex]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
  // Half a frame before the start, so that a first picture stamped slightly after 0 is still found.
  // (Byte 0 is the start already; a negative byte position is no position.)
  if (APTS == 0 && FFrameRate.den != 0 && seekVideo && !ASeekFlags.Contains(sfByte)) target = -(frame_interval_us(FFrameRate) / 2);
  if (!ASeekFlags.Contains(sfByte)) {
    std::int64_t reference;
    if (FSeekIndex < 0) {
      reference = FFileHandle->start_time;
    } else {
      const AVStream* st = FFileHandle->streams[FSeekIndex];
      target = avutil::av_rescale_q(target, kMicroseconds, st->time_base);
      reference = st->start_time;
    }
    // Saturate: a target near the ends of the range plus a start time must not wrap around.
    if (reference != kNoPtsValue && __builtin_add_overflow(target, reference, &target))
      target = reference > 0 ? INT64_MAX : INT64_MIN;
  }

  if (FAV->VideoCodec) avcodec::avcodec_flush_buffers(FAV->VideoCodec.get());
  if (FAV->AudioCodec) avcodec::avcodec_flush_buffers(FAV->AudioCodec.get());
  FEOF = false;
  FEOFpkt = false;
  ResetPictureInfo();
  ResetWaveInfo();
  DropPendingFrame();
  FLastFrameStamp = kNoPtsValue;
  FStampStep = 0;
  FLastKeyPacketPts = kNoPtsValue;
  FAwaitStampedKey = CanRewindByBytes();
  FCutKeySeen = false;

  auto attempt = [&](int flags) {
    FLastRead = avutil::av_gettime();
    if (FFileHandle->iformat->read_seek2)
      return avformat::avformat_seek_file(FFileHandle, FSeekIndex, INT64_MIN, target, INT64_MAX, flags);
    return avformat::av_seek_frame(FFileHandle, FSeekIndex, target, flags);
  };
  int flags = ASeekFlags.Bits();
  // Where a time seek is a search over the stream by decoding stamps (MPEG-TS and -PS), a target at
  // the start lands on a key frame after it (the first key frame's decoding stamp lies before the
  // start, so the search settles past it). The start of the time line is the first byte.
  if (!ASeekFlags.Contains(sfByte) && APTS <= 0 && CanRewindByBytes()) {
    target = 0;
    flags = AVSEEK_FLAG_BYTE;
  }
  if (attempt(flags) < 0 && attempt(flags ^ AVSEEK_FLAG_BACKWARD) < 0) {
    if (ASeekFlags.Contains(sfByte))
      LogErrorFmt(kLibLogError, "%s.%s: could not seek to position %lld bytes", cls.c_str(), "Seek()",
                  static_cast<long long>(APTS));
    else
      LogErrorFmt(kLibLogError, "%s.%s: could not seek to position %0.3f seconds", cls.c_str(), "Seek()",
                  APTS / 1000000.0);
    return false;
  }
  if (FFileHandle->pb)
    GetLogger()->Log(this, llDebug, "%s.%s: seek to position %lld bytes", cls.c_str(), "Seek()",
                     static_cast<long long>(CurrentBytePosition()));
  return true;
}

bool TFFDecoder::CopyToBitmap(TBitmap* ABitmap) {
  if (!FPicture.Ready) {
    LogError(kLibLogError, "picture not ready, please decode first");
    return false;
  }
  // Converted straight into the caller's bitmap: through the converter's own picture, the row copy
  // into the bitmap afterwards cost a fifth of extracting an HD key frame.
  if (ABitmap) {
    const bool ok = FFormatConv->PictureToBitmap(&FPicture.Picture, FPicture.PixFmt, FPicture.Width, FPicture.Height,
                                                 *ABitmap, FPicture.ColorSpace, FPicture.ColorRange);
    if (!ok) {
      ABitmap->SetSize(FPicture.Width, FPicture.Height);
      ABitmap->Fill(TPixelRGB {0, 0, 0});
      LogError(kLibLogError, FFormatConv->LastErrMsg());
    }
    return ok;
  }
  return FFormatConv->PictureToRGB(&FPicture.Picture, FPicture.PixFmt, FPicture.Width, FPicture.Height, true,
                                   FPicture.ColorSpace, FPicture.ColorRange);
}

const TDIB* TFFDecoder::GetBitmapPtr() {
  if (!FPicture.Ready) {
    LogError(kLibLogError, "picture not ready, please decode first");
    return nullptr;
  }
  if (FFormatConv->PictureToRGB(&FPicture.Picture, FPicture.PixFmt, FPicture.Width, FPicture.Height, false,
                                FPicture.ColorSpace, FPicture.ColorRange))
    return FFormatConv->DIB();
  LogError(kLibLogError, FFormatConv->LastErrMsg());
  return nullptr;
}

}  // namespace vantor
