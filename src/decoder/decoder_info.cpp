// TCustomDecoder's information accessors: file, stream and program records and the information text.
// None raises: without a file or with a bad index they report through LogError and return the reset
// record.
#include <cstdio>

#include "decoder/custom_decoder.h"
#include "decoder/file_info_text.h"
#include "loader/av_api.h"
#include "support/text_utils.h"
#include "support/wide_path_protocol.h"

namespace vantor {

namespace {

// Fills plain records about the open file, its streams and its programs from the library's
// structures. The audio, video and subtitle accessors first pass their index through
// CheckStreamIndex, then read the stream and the codec context that StreamCodec makes or reuses.
// They share the open handle and the first-stream indices kept by RefreshFileInfo. Where a value
// is unknown or a context cannot be made, the record keeps its initial value for that field.
constexpr AVRational kMicroseconds {1, 1000000};

// The media library's stream record is repaired in place: a zero denominator would make every
// rescale divide by zero.
void RepairTimeBase(AVStream* st) {
  // A base of 5/0 becomes 5/5, one second per tick. With 0/0 this line changes nothing and the
  // next makes it 0/1, which scales times to zero instead of dividing by zero.
  if (st->time_base.den == 0) st->time_base.den = st->time_base.num;
  if (st->time_base.den == 0) st->time_base.den = 1;
}

// Keeps each time twice: raw in the stream's own ticks and scaled to microseconds. At a time base
// of 1/90000, a duration of 180000 scales to 2000000, two seconds. An unknown time stays marked in
// the raw field and its scaled field is left alone. The time base must be repaired before the
// first rescale.
template <typename Info>
void FillTimes(Info& info, AVStream* st) {
  info.StartTime = st->start_time;
  RepairTimeBase(st);
  if (info.StartTime != kNoPtsValue) info.StartTimeScaled = avutil::av_rescale_q(info.StartTime, st->time_base, kMicroseconds);
  info.Duration = st->duration;
  if (info.Duration != kNoPtsValue) info.DurationScaled = avutil::av_rescale_q(info.Duration, st->time_base, kMicroseconds);
}

// What audio and video stream records share: language, codec name, times and bit rate.
template <class Info>
void FillCommon(Info& info, AVStream* st, const AVCodecContext* ctx) {
  info.Language = metadata_text(st->metadata, "language", "");
  FillTimes(info, st);
  // Language and times come from the stream itself, so they are filled even without a codec
  // context; only codec name and bit rate depend on it.
  if (ctx) {
    info.CodecName = codec_name_text(ctx, false);
    info.BitRate = std::int32_t(ctx->bit_rate);
  }
}

}  // namespace

// Returns an index that can be used on the stream table without further checks, or -1 after
// reporting why not. With streams video, audio, audio and the audio type, -1 gives 1 and 2 gives
// 2, while 0 is refused as the wrong kind and 3 as invalid. wrongKindText is a printf format that
// receives the index as its one %d.
int TCustomDecoder::CheckStreamIndex(int Index, int codecType, const char* noStreamText, const char* wrongKindText) {
  if (!FFileHandle) {
    LogError(kLibLogWarning, "file not loaded.");
    return -1;
  }
  if (Index < 0) {
    // Any type other than audio or video falls through to the subtitle index.
    Index = codecType == AVMEDIA_TYPE_AUDIO ? FFirstAudioStreamIndex
          : codecType == AVMEDIA_TYPE_VIDEO ? FFirstVideoStreamIndex
                                            : FFirstSubtitleStreamIndex;
    if (Index < 0) {
      LogError(kLibLogError, noStreamText);
      return -1;
    }
  }
  // Compared with the live stream count rather than FStreamCount, which is not updated when a
  // demuxer adds streams while reading. Index cannot be negative here, so the cast changes
  // nothing.
  if (unsigned(Index) >= FFileHandle->nb_streams) {
    LogErrorFmt(kLibLogError, "stream index #%d is invalid.", Index);
    return -1;
  }
  if (FFileHandle->streams[Index]->codecpar->codec_type != codecType) {
    LogErrorFmt(kLibLogError, wrongKindText, Index);
    return -1;
  }
  return Index;
}

TAudioStreamInfo TCustomDecoder::AudioStreamInfos(int Index) {
  TAudioStreamInfo info;
  const int i = CheckStreamIndex(Index, AVMEDIA_TYPE_AUDIO, "no audio stream.", "stream #%d is not audio stream.");
  if (i < 0) return info;
  AVStream* st = FFileHandle->streams[i];
  // Made from the stream's parameters on first use and owned by the decoder, so it must not be
  // freed here.
  const AVCodecContext* ctx = StreamCodec(i);
  FillCommon(info, st, ctx);
  if (ctx) {
    info.Channels = ctx->ch_layout.nb_channels;
    info.SampleRate = ctx->sample_rate;
    info.SampleFormat = ctx->sample_fmt;
  }
  return info;
}

TVideoStreamInfo TCustomDecoder::VideoStreamInfos(int Index) {
  TVideoStreamInfo info;
  const int i = CheckStreamIndex(Index, AVMEDIA_TYPE_VIDEO, "no video stream.", "stream #%d is not video stream.");
  if (i < 0) return info;
  AVStream* st = FFileHandle->streams[i];
  const AVCodecContext* ctx = StreamCodec(i);
  FillCommon(info, st, ctx);
  if (ctx) {
    info.Height = ctx->height;
    info.Width = ctx->width;
    info.PixFmt = ctx->pix_fmt;
    // The ratio stored with the stream wins over the codec's own; a zero numerator means the
    // stream does not state one.
    info.SAR = st->sample_aspect_ratio.num ? st->sample_aspect_ratio : ctx->sample_aspect_ratio;
  } else {
    info.SAR = st->sample_aspect_ratio;
  }
  // A 0/0 ratio reads as unknown rather than as a division by zero.
  if (info.SAR.den) info.SampleAspectRatio = float(info.SAR.num) / float(info.SAR.den);
  // Display ratio is picture size times sample ratio. A 720x576 picture with samples of 16:15
  // gives 11520:8640, reduced to 4:3, so DisplayAspectRatio is about 1.333. The products are
  // formed in 64 bits so that large sizes do not overflow, and the reduction keeps both terms
  // within 1048576. With an unknown sample ratio the display ratio is left unset.
  if (info.SAR.num && ctx) {
    avutil::av_reduce(&info.DAR.num, &info.DAR.den, std::int64_t(ctx->width) * info.SAR.num,
                      std::int64_t(ctx->height) * info.SAR.den, 1024 * 1024);
    if (info.DAR.den) info.DisplayAspectRatio = float(info.DAR.num) / float(info.DAR.den);
  }
  // The average rate is used only when both its terms are non-zero; otherwise the library's
  // estimated base rate stands in.
  info.FrameRate = st->avg_frame_rate.num && st->avg_frame_rate.den ? st->avg_frame_rate : st->r_frame_rate;
  return info;
}

// Gives no times or bit rate, unlike the audio and video records, so FillCommon is not used.
TSubtitleStreamInfo TCustomDecoder::SubtitleStreamInfos(int Index) {
  TSubtitleStreamInfo info;
  const int i = CheckStreamIndex(Index, AVMEDIA_TYPE_SUBTITLE, "no subtitle stream.", "stream #%d is not subtitle stream.");
  if (i < 0) return info;
  const AVStream* st = FFileHandle->streams[i];
  info.Language = metadata_text(st->metadata, "language", "");
  if (const AVCodecContext* ctx = StreamCodec(i)) info.CodecName = codec_name_text(ctx, false);
  // The descriptor is found by codec id alone, so the format is known even when no codec context
  // could be made. Picture subtitles give 0 and text subtitles 1; a codec with neither property
  // leaves the field at its initial value.
  if (const AVCodecDescriptor* desc = avcodec::avcodec_descriptor_get(st->codecpar->codec_id)) {
    if (desc->props & AV_CODEC_PROP_BITMAP_SUB)
      info.SubFormat = 0;
    else if (desc->props & AV_CODEC_PROP_TEXT_SUB)
      info.SubFormat = 1;
  }
  return info;
}

// Unlike the stream accessors, a negative index does not mean the first one: with two programs
// only 0 and 1 are accepted. A file without programs gets its own message, whatever the index.
TProgramInfo TCustomDecoder::Programs(int Index) {
  TProgramInfo info;
  if (!FFileHandle) {
    LogError(kLibLogWarning, "file not loaded.");
    return info;
  }
  if (FFileHandle->nb_programs == 0) {
    LogError(kLibLogError, "no program found.");
    return info;
  }
  if (Index < 0 || unsigned(Index) >= FFileHandle->nb_programs) {
    LogErrorFmt(kLibLogError, "program index #%d is invalid.", Index);
    return info;
  }
  const AVProgram* p = FFileHandle->programs[Index];
  info.id = p->id;
  info.flags = p->flags;
  info.discard = p->discard;
  info.stream_index = p->stream_index;
  info.nb_stream_indexes = p->nb_stream_indexes;
  info.metadata = p->metadata;
  info.program_num = p->program_num;
  info.pmt_pid = p->pmt_pid;
  info.pcr_pid = p->pcr_pid;
  info.pmt_version = p->pmt_version;
  info.start_time = p->start_time;
  info.end_time = p->end_time;
  info.pts_wrap_reference = p->pts_wrap_reference;
  info.pts_wrap_behavior = p->pts_wrap_behavior;
  return info;
}

TFileStreamInfo TCustomDecoder::FileStreamInfo() {
  TFileStreamInfo info;
  if (!FFileHandle) {
    LogError(kLibLogWarning, "file not loaded.");
    return info;
  }
  const AVDictionary* m = FFileHandle->metadata;
  info.StartTime = FFileHandle->start_time;
  // An unknown duration becomes -1, while StartTime above is passed on unchanged and may still
  // hold the library's no-value mark. Both are in microseconds.
  info.Duration = FFileHandle->duration == kNoPtsValue ? -1 : FFileHandle->duration;
  info.BitRate = std::int32_t(FFileHandle->bit_rate);
  // These tags are read from the container's metadata; tags attached to single streams are not
  // searched.
  info.Year = metadata_int(m, "year");
  info.Track = metadata_int(m, "track");
  info.Title = metadata_text(m, "title", "");
  info.Author = metadata_text(m, "author", "");
  info.Copyright = metadata_text(m, "copyright", "");
  info.Comment = metadata_text(m, "comment", "");
  info.Album = metadata_text(m, "album", "");
  info.Genre = metadata_text(m, "genre", "");
  return info;
}

TPathFileName TCustomDecoder::FileName() {
  if (!FFileHandle) {
    LogError(kLibLogWarning, "file not loaded.");
    return {};
  }
  return display_file_name(FFileHandle->url ? FFileHandle->url : "");
}

std::string TCustomDecoder::FormatName() {
  if (!FFileHandle) {
    LogError(kLibLogWarning, "file not loaded.");
    return {};
  }
  // Both the format and its name are tested, because building a std::string from a null pointer is
  // undefined.
  return FFileHandle->iformat && FFileHandle->iformat->name ? FFileHandle->iformat->name : "";
}

std::string TCustomDecoder::FormatLongName() {
  if (!FFileHandle) {
    LogError(kLibLogWarning, "file not loaded.");
    return {};
  }
  return FFileHandle->iformat && FFileHandle->iformat->long_name ? FFileHandle->iformat->long_name : "";
}

// A plain question about one stream: a negative index is an error here, not a request for the
// first stream. A stream of another kind returns false without a report, so false with a new
// LastErrMsg means a bad index or no file.
bool TCustomDecoder::IsStreamOfType(int AStreamIndex, int codecType) {
  if (!FFileHandle) {
    LogError(kLibLogWarning, "file not loaded.");
    return false;
  }
  if (AStreamIndex < 0 || unsigned(AStreamIndex) >= FFileHandle->nb_streams) {
    LogErrorFmt(kLibLogError, "stream index #%d is invalid.", AStreamIndex);
    return false;
  }
  return FFileHandle->streams[AStreamIndex]->codecpar->codec_type == codecType;
}

bool TCustomDecoder::IsAudioStream(int AStreamIndex) { return IsStreamOfType(AStreamIndex, AVMEDIA_TYPE_AUDIO); }
bool TCustomDecoder::IsVideoStream(int AStreamIndex) { return IsStreamOfType(AStreamIndex, AVMEDIA_TYPE_VIDEO); }
bool TCustomDecoder::IsSubtitleStream(int AStreamIndex) { return IsStreamOfType(AStreamIndex, AVMEDIA_TYPE_SUBTITLE); }

// The callback lets the dump use the same cached codec contexts as the accessors, so asking for
// the text creates those it requests. The last line gets its "\r\n" too: lines "a" and "b" give
// "a\r\nb\r\n".
std::string TCustomDecoder::FileInfoText() {
  if (!FFileHandle) {
    LogError(kLibLogWarning, "file not loaded.");
    return {};
  }
  std::string text;
  for (const std::string& line : DumpFormat(FFileHandle, [this](int i) { return StreamCodec(i); })) {
    text += line;
    text += "\r\n";
  }
  return text;
}

}  // namespace vantor
