// TFFDecoder: sound. Every decoded frame is brought to the one output format (interleaved signed
// 16-bit at the desired channel count and rate) and appended to one chunk per packet; the chunk is
// handed out whole (DecodeAudio, WaveInfo) or as a byte stream (ReadAudio).
//
// The resampler is built for the format of the frames as last seen (FAudioParam) and lives until that
// format, the desired format, the stream or the file changes. Frames already in the output format are
// copied as they are. The resampler holds back a few samples for its filter; when the audio codec is
// asked for its last frames, the resampler is drained too, so that the end of the sound is not lost.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "support/decode_step.h"
#include "decoder/decoder_av.h"
#include "decoder/ff_decoder.h"
#include "loader/av_api.h"
#include "support/error_texts.h"
#include "support/logger.h"

namespace vantor {

namespace {

constexpr AVRational kMicroseconds {1, 1000000};
constexpr const char* kDecodeAudio = "DecodeAudio()";

const char* SampleFormatName(int fmt) {
  const char* name = avutil::av_get_sample_fmt_name(static_cast<AVSampleFormat>(fmt));
  return name ? name : "none";
}

}  // namespace

void TFFDecoder::ResetWaveInfo() {
  FWaveInfo.Channels = FDesireAudioChannels;
  FWaveInfo.SampleRate = FDesireAudioSampleRate;
  FWaveInfo.SampleFormat = FDesireAudioSampleFormat;
  if (avutil::av_get_bytes_per_sample) {
    FWaveInfo.BytesPerSample = avutil::av_get_bytes_per_sample(static_cast<AVSampleFormat>(FDesireAudioSampleFormat));
    FWaveInfo.BytesPerSecond = FDesireAudioSampleRate * FDesireAudioChannels * FWaveInfo.BytesPerSample;
  } else {
    FWaveInfo.BytesPerSample = 0;
    FWaveInfo.BytesPerSecond = 0;
  }
  FWaveInfo.PTS = kNoPtsValue;
  FWaveInfo.OriginalDTS = kNoPtsValue;
  FWaveInfo.OriginalPTS = kNoPtsValue;
  FWaveInfo.Duration = kNoPtsValue;
  FWaveInfo.StreamIndex = -1;
  FWaveInfo.Ready = false;
  FWaveInfo.Buffer = nullptr;
  FWaveInfo.Size = 0;
  FRemainsAudioSize = 0;
}

void TFFDecoder::FreeResampler() {
  if (FAudioParam.swr_ctx && swresample::swr_free) swresample::swr_free(&FAudioParam.swr_ctx);
  FAudioParam.swr_ctx = nullptr;
}

// A channel count or rate below 1 cannot describe sound; such values are ignored rather than
// stored, since they would divide by zero in every chunk's duration.
void TFFDecoder::SetDesireAudioChannels(int Value) {
  if (Value < 1 || Value == FDesireAudioChannels) return;
  FDesireAudioChannels = Value;
  FDesireChannelLayout = 0;
  ResetWaveInfo();
  FreeResampler();
}

void TFFDecoder::SetDesireAudioSampleRate(int Value) {
  if (Value < 1 || Value == FDesireAudioSampleRate) return;
  FDesireAudioSampleRate = Value;
  ResetWaveInfo();
  FreeResampler();
}

int TFFDecoder::SelectAudioStream(int AIndex) {
  if (!CheckOwnHandle()) return -1;
  const int index = CheckStreamIndex(AIndex < 0 && FDesireAudioIndex >= 0 ? FDesireAudioIndex : AIndex, AVMEDIA_TYPE_AUDIO,
                                     "no audio stream.", "stream #%d is not audio stream.");
  if (index < 0) return -1;
  if (index != FDesireAudioIndex) {
    ResetWaveInfo();
    FreeResampler();
  }
  FDesireAudioIndex = index;
  FSeekIndex = index;
  return index;
}

AVCodecContext* TFFDecoder::OpenAudioCodec(int AIndex) {
  assert(FFileHandle->streams[AIndex]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO);
  if (FAV->AudioCodec && FAudioCodecIndex == AIndex) return FAV->AudioCodec.get();
  FAV->AudioCodec.reset();
  FAudioCodecIndex = -1;
  FAV->AudioCodec.reset(OpenStreamDecoder(AIndex, false));
  if (FAV->AudioCodec) FAudioCodecIndex = AIndex;
  return FAV->AudioCodec.get();
}

bool TFFDecoder::DecodeAudio(int AStreamIndex) {
  const int index = SelectAudioStream(AStreamIndex);
  if (index < 0) return false;
  if (FEOF && FEOFpkt) {
    LogErrorFmt(kLibLogInfo, "%s.%s: stream eof reached.", ClassName().c_str(), kDecodeAudio);
    return false;
  }
  AVCodecContext* codec = OpenAudioCodec(index);
  if (!codec) return false;
  FLastPTS = kNoPtsValue;
  for (;;) {
    if (!ReadPacket(kDecodeAudio, index)) return false;
    int ret = 0;
    if (FAV->Packet->stream_index == index) ret = DecodeAudioPacket(FAudioParam, codec, FAV->Packet.get());
    avcodec::av_packet_unref(FAV->Packet.get());
    if (ret > 0) return true;
    if (ret < 0) return false;
  }
}

void TFFDecoder::TrimToDeclaredEnd(int AStreamIndex, AVFrame* AFrame) {
  // MP4 and MOV declare the sound's true length (the edit list) apart from the coded frames: an
  // encoder pads its last frame to a whole frame (AAC: up to 1023 samples), and without this the
  // padding came out as sound, 6 ms too long on a 10 s file. The priming at the start is already
  // skipped by the codec from the container's skip information. Other containers give no length
  // that is safer than the frames themselves.
  const AVStream* st = FFileHandle->streams[AStreamIndex];
  if (!std::strstr(FFileHandle->iformat->name, "mov") || st->duration == kNoPtsValue || st->duration <= 0 ||
      AFrame->pts == kNoPtsValue || AFrame->sample_rate <= 0 || AFrame->nb_samples <= 0)
    return;
  const std::int64_t start = st->start_time != kNoPtsValue ? st->start_time : 0;
  const AVRational perSample {1, AFrame->sample_rate};
  const std::int64_t end = avutil::av_rescale_q(start + st->duration, st->time_base, perSample);
  const std::int64_t first = avutil::av_rescale_q(AFrame->pts, st->time_base, perSample);
  if (first + AFrame->nb_samples <= end) return;
  AFrame->nb_samples = int(std::max<std::int64_t>(end - first, 0));
}

int TFFDecoder::DecodeAudioPacket(TAudioParam& AParam, AVCodecContext* ACodec, const AVPacket* APacket) {
  ResetWaveInfo();
  if (!FAV->AudioDecodedFrame) FAV->AudioDecodedFrame.reset(avutil::av_frame_alloc());
  if (!FAV->AudioDecodedFrame) return AVERROR(ENOMEM);
  int total = 0;
  // The codec gives every frame it can make from this packet (for the empty end-of-stream packet:
  // every frame it still holds); all of them go into one chunk.
  TDecodeStatus status = FStep->Send(ACodec, APacket);
  int frames = 0;
  while (status != TDecodeStatus::kFailed) {
    status = FStep->Receive(ACodec, FAV->AudioDecodedFrame.get());
    if (status != TDecodeStatus::kFrame) break;
    if (++frames > 1 && APacket->size > 0)
      GetLogger()->Log(this, llWarning, "Multiple frames in a packet from stream %d", APacket->stream_index);
    AParam.st_idx = APacket->stream_index;
    TrimToDeclaredEnd(APacket->stream_index, FAV->AudioDecodedFrame.get());
    const int ret = AppendAudio(total, FAV->AudioDecodedFrame.get(), AParam);
    if (ret < 0) return ret;
    total += ret;
  }
  if (status == TDecodeStatus::kFailed) {
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "Error while decoding audio stream #%d", APacket->stream_index);
    LogError(kLibLogError, error_text(prefix, FStep->Error));
  }
  // The end-of-stream request: after the codec's delayed frames, the resampler gives the sound it
  // still holds back for its filter, which would otherwise be lost from the end of the stream.
  if (APacket->size == 0 && AParam.swr_ctx) {
    const int ret = FlushResampler(total, AParam);
    if (ret < 0) return ret;
    total += ret;
  }
  if (total == 0) return 0;

  const AVStream* st = FFileHandle->streams[APacket->stream_index];
  std::int64_t time = APacket->dts != kNoPtsValue ? APacket->dts : APacket->pts;
  if (time != kNoPtsValue) {
    if (st->start_time != kNoPtsValue) time -= st->start_time;
    FWaveInfo.PTS = avutil::av_rescale_q(time, st->time_base, kMicroseconds);
  } else {
    FWaveInfo.PTS = kNoPtsValue;
  }
  FWaveInfo.OriginalDTS = APacket->dts;
  FWaveInfo.OriginalPTS = APacket->pts;
  FWaveInfo.StreamIndex = APacket->stream_index;
  FWaveInfo.Ready = true;
  if (FWaveInfo.BytesPerSample > 0)
    FWaveInfo.Duration = std::llrint(double(FWaveInfo.Size) * 1000000.0 / FWaveInfo.BytesPerSample /
                                     FDesireAudioSampleRate / FDesireAudioChannels);
  return 1;
}

int TFFDecoder::AppendAudio(int AOffset, AVFrame* AFrame, TAudioParam& AParam) {
  // A frame without samples adds nothing (the size routines reject a count of 0 as invalid).
  if (AFrame->nb_samples <= 0) return 0;
  const int channels = AFrame->ch_layout.nb_channels;
  std::int64_t layout = AFrame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? std::int64_t(AFrame->ch_layout.u.mask) : 0;
  if (layout == 0 || avutil::av_get_channel_layout_nb_channels(layout) != channels)
    layout = avutil::av_get_default_channel_layout(channels);

  if (layout != AParam.channel_layout || channels != AParam.channels || AFrame->sample_rate != AParam.freq ||
      AFrame->format != AParam.fmt) {
    if (AParam.channels != -1) {
      GetLogger()->Log(this, llInfo, "Audio stream #%d frame changed from %d Hz %s %d channels to %d Hz %s %d channels",
                       AParam.st_idx, AParam.freq, SampleFormatName(AParam.fmt), AParam.channels,
                       AFrame->sample_rate, SampleFormatName(AFrame->format), channels);
      if (AParam.swr_ctx) swresample::swr_free(&AParam.swr_ctx);
    }
    AParam.channel_layout = layout;
    AParam.channels = channels;
    AParam.freq = AFrame->sample_rate;
    AParam.fmt = AFrame->format;
  }
  if (FDesireChannelLayout == 0) FDesireChannelLayout = avutil::av_get_default_channel_layout(FDesireAudioChannels);

  const std::uint8_t* chunk = nullptr;
  int chunkSize = 0;
  if (FDesireChannelLayout == AParam.channel_layout && FDesireAudioChannels == AParam.channels &&
      FDesireAudioSampleRate == AParam.freq && FDesireAudioSampleFormat == AParam.fmt) {
    chunk = AFrame->data[0];
    chunkSize = avutil::av_samples_get_buffer_size(nullptr, channels, AFrame->nb_samples,
                                                   static_cast<AVSampleFormat>(AFrame->format), 1);
    if (chunkSize < 0) return chunkSize;
  } else {
    const auto outFmt = static_cast<AVSampleFormat>(FDesireAudioSampleFormat);
    if (!AParam.swr_ctx) {
      AVChannelLayout outLayout {}, inLayout {};
      avutil::av_channel_layout_from_mask(&outLayout, FDesireChannelLayout);
      avutil::av_channel_layout_from_mask(&inLayout, AParam.channel_layout);
      swresample::swr_alloc_set_opts2(&AParam.swr_ctx, &outLayout, outFmt, FDesireAudioSampleRate, &inLayout,
                                      static_cast<AVSampleFormat>(AParam.fmt), AParam.freq, 0, nullptr);
      avutil::av_channel_layout_uninit(&outLayout);
      avutil::av_channel_layout_uninit(&inLayout);
      if (AParam.swr_ctx && swresample::swr_init(AParam.swr_ctx) < 0) {
        GetLogger()->Log(this, llFatal, "swr_init() failed");
        swresample::swr_free(&AParam.swr_ctx);
      }
      if (!AParam.swr_ctx) {
        LogErrorFmt(kLibLogError, "Can not resample %d Hz %s %d channels to %d Hz %s %d channels", AParam.freq,
                    SampleFormatName(AParam.fmt), AParam.channels, FDesireAudioSampleRate,
                    SampleFormatName(FDesireAudioSampleFormat), FDesireAudioChannels);
        return -1;
      }
      GetLogger()->Log(this, llInfo, "need resample %d Hz %s %d channels to %d Hz %s %d channels", AParam.freq,
                       SampleFormatName(AParam.fmt), AParam.channels, FDesireAudioSampleRate,
                       SampleFormatName(FDesireAudioSampleFormat), FDesireAudioChannels);
    }
    const int outCount =
        static_cast<int>(std::int64_t(AFrame->nb_samples) * FDesireAudioSampleRate / AFrame->sample_rate + 256);
    const int converted = Resample(AParam, const_cast<const std::uint8_t**>(AFrame->extended_data),
                                   AFrame->nb_samples, outCount);
    if (converted < 0) return converted;
    if (converted == outCount) {
      LogError(kLibLogError, "warning: audio buffer is probably too small");
      swresample::swr_init(AParam.swr_ctx);
    }
    chunk = FResampledBuffer;
    chunkSize = converted * FDesireAudioChannels * avutil::av_get_bytes_per_sample(outFmt);
  }
  return StoreAudio(AOffset, chunk, chunkSize);
}

int TFFDecoder::Resample(TAudioParam& AParam, const std::uint8_t** AIn, int AInCount, int AOutCount) {
  const auto outFmt = static_cast<AVSampleFormat>(FDesireAudioSampleFormat);
  const int outSize = avutil::av_samples_get_buffer_size(nullptr, FDesireAudioChannels, AOutCount, outFmt, 0);
  if (outSize < 0) return outSize;
  avutil::av_fast_malloc(&FResampledBuffer, &FResampledSize, outSize);
  if (!FResampledBuffer) {
    LogError(kLibLogError, "av_fast_malloc() failed");
    return AVERROR(ENOMEM);
  }
  std::uint8_t* out = FResampledBuffer;
  const int converted = swresample::swr_convert(AParam.swr_ctx, &out, AOutCount, AIn, AInCount);
  if (converted < 0) LogError(kLibLogError, error_text("swr_convert() failed", converted));
  return converted;
}

int TFFDecoder::FlushResampler(int AOffset, TAudioParam& AParam) {
  if (!AParam.swr_ctx) return 0;
  // What the resampler still holds, in output samples, with room to spare for its rounding.
  const std::int64_t held = swresample::swr_get_delay(AParam.swr_ctx, FDesireAudioSampleRate);
  const int converted = Resample(AParam, nullptr, 0, static_cast<int>(std::clamp<std::int64_t>(held, 0, 1 << 20) + 256));
  // A drained resampler would not take input cleanly again (after a seek): start it afresh.
  swresample::swr_init(AParam.swr_ctx);
  if (converted <= 0) return converted;
  return StoreAudio(AOffset, FResampledBuffer,
                    converted * FDesireAudioChannels *
                        avutil::av_get_bytes_per_sample(static_cast<AVSampleFormat>(FDesireAudioSampleFormat)));
}

int TFFDecoder::StoreAudio(int AOffset, const std::uint8_t* AChunk, int AChunkSize) {
  const int needed = AOffset + AChunkSize;
  if (!FAudioBuffer || FAudioSize < needed) {
    void* grown = avutil::av_realloc(FAudioBuffer, needed);
    if (!grown) {
      LogError(kLibLogError, "av_realloc() failed");
      return AVERROR(ENOMEM);
    }
    FAudioBuffer = static_cast<std::uint8_t*>(grown);
    FAudioSize = needed;
  }
  if (AChunkSize > 0) std::memcpy(FAudioBuffer + AOffset, AChunk, AChunkSize);
  FWaveInfo.Buffer = FAudioBuffer;
  FWaveInfo.Size = needed;
  return AChunkSize;
}

int TFFDecoder::ReadAudio(std::uint8_t* ABuffer, int ACount, int AStreamIndex) {
  if (FRemainsAudioSize <= 0) {
    if (!DecodeAudio(AStreamIndex)) return -1;
    FRemainsAudioSize = FWaveInfo.Size;
  }
  const int n = std::clamp(ACount, 0, FRemainsAudioSize);
  if (ABuffer) {
    std::memcpy(ABuffer, FWaveInfo.Buffer + (FWaveInfo.Size - FRemainsAudioSize), n);
    FRemainsAudioSize -= n;
  }
  return n;
}

}  // namespace vantor
