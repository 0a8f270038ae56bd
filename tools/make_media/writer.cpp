/*
 * Encodes RGB pictures, sound and subtitles with libavcodec and muxes the packets into one file
 * through libavformat. Each Add call opens an encoder, creates a stream and stores both in
 * streams_, whose index the later calls take. Begin writes the header, so streams and muxer
 * options must be in place before it. Video and Audio build a frame, stamp it from the stream's
 * next_pts and pass it through Send, Drain and WritePacket; Subtitle encodes on its own and joins
 * at WritePacket. Finish flushes the encoders before the trailer and the rename. WriteStill uses
 * no muxer and writes a single encoded packet itself.
 */
#include "writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace vantor::make_media {

// Zero and positive results pass, since FFmpeg reports errors as negative numbers and some calls
// return a size or a state. A caller that owns raw resources must release them before a failing
// Check, because the throw skips whatever follows.
void Check(int err, const std::string& what) {
  if (err >= 0) return;
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  throw std::runtime_error(what + ": " + text);
}

namespace {

const AVCodec* FindEncoder(const char* name) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (!codec) throw std::runtime_error(std::string("encoder not available: ") + name);
  return codec;
}

// The caller frees the result. A repeated key keeps its last value, and an empty list gives a null
// pointer, which FFmpeg accepts as an empty dictionary.
AVDictionary* ToDictionary(const Options& options) {
  AVDictionary* dict = nullptr;
  for (const auto& [key, value] : options) av_dict_set(&dict, key.c_str(), value.c_str(), 0);
  return dict;
}

}  // namespace

// The format is named explicitly because the ".part" ending tells FFmpeg nothing about the
// container. part_path_ is built from path_, so path_ must stay declared first.
MediaWriter::MediaWriter(std::string path, const char* format)
    : path_(std::move(path)), part_path_(path_ + ".part") {
  Check(avformat_alloc_output_context2(&context_, nullptr, format, part_path_.c_str()),
        "no muxer " + std::string(format));
  // Without this the muxers stamp library versions, random UIDs and the like into the file.
  context_->flags |= AVFMT_FLAG_BITEXACT;
  // This shares the dictionary with SetMuxerOption, so a caller's own "fflags" entry would replace
  // it.
  av_dict_set(&muxer_options_, "fflags", "+bitexact", 0);
}

// The streams belong to context_ and go with it, but avformat_free_context does not close the
// file, so that comes first. The part file is removed last, once it is closed, unless Finish has
// already renamed it.
MediaWriter::~MediaWriter() {
  for (Output& out : streams_) {
    avcodec_free_context(&out.codec);
    sws_freeContext(out.scaler);
  }
  if (context_) {
    if (context_->pb) avio_closep(&context_->pb);
    avformat_free_context(context_);
  }
  av_dict_free(&muxer_options_);
  if (!finished_) std::remove(part_path_.c_str());
}

// Takes ownership of `c`: on failure it is freed before the throw, on success it is handed back.
AVCodecContext* MediaWriter::OpenEncoder(AVCodecContext* c, const AVCodec* codec, const Options& options,
                                         const std::string& name) {
  // Must be set before the encoder opens, because that is when it decides whether its headers go
  // into extradata or into the packets.
  if (context_->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* dict = ToDictionary(options);
  const int err = avcodec_open2(c, codec, &dict);
  av_dict_free(&dict);
  if (err < 0) avcodec_free_context(&c);
  Check(err, "cannot open encoder " + name);
  return c;
}

AVCodecContext* MediaWriter::OpenVideoEncoder(const VideoSettings& settings) {
  const AVCodec* codec = FindEncoder(settings.encoder);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = settings.width;
  c->height = settings.height;
  // A zero numerator selects one tick per frame: at 25 fps, pts 3 means 120 ms. With an explicit
  // time base, the pts passed to Video counts that unit instead.
  c->time_base = settings.time_base.num ? settings.time_base : AVRational{1, settings.fps};
  c->framerate = AVRational{settings.fps, 1};
  c->sample_aspect_ratio = settings.sample_aspect_ratio;
  c->colorspace = settings.colorspace;
  c->color_range = settings.color_range;
  if (settings.colorspace == AVCOL_SPC_BT709) {
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
  }
  // Equal minimum and maximum distances ask for evenly spaced key pictures: a gop of 12 places
  // them at 0, 12, 24 when none are forced in between.
  c->gop_size = settings.gop;
  c->keyint_min = settings.gop;
  c->max_b_frames = settings.max_b_frames;
  c->pix_fmt = settings.pix_fmt;
  c->thread_count = 1;  // threaded encoders may split work differently from run to run
  c->flags |= AV_CODEC_FLAG_BITEXACT;
  // global_quality is in lambda units, FF_QP2LAMBDA per quantiser step, and takes effect as a
  // fixed quantiser only with the flag set.
  if (settings.qscale > 0) {
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * settings.qscale;
  }
  return OpenEncoder(c, codec, settings.options, settings.encoder);
}

AVCodecContext* MediaWriter::OpenAudioEncoder(const AudioSettings& settings) {
  const AVCodec* codec = FindEncoder(settings.encoder);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->sample_rate = settings.sample_rate;
  av_channel_layout_default(&c->ch_layout, settings.channels);
  c->sample_fmt =
      settings.sample_fmt != AV_SAMPLE_FMT_NONE ? settings.sample_fmt : codec->sample_fmts[0];
  // One tick per sample makes next_pts a running sample count, which Audio hands to the filler and
  // AudioTime divides by the rate.
  c->time_base = AVRational{1, settings.sample_rate};
  c->bit_rate = settings.bit_rate;
  c->thread_count = 1;
  c->flags |= AV_CODEC_FLAG_BITEXACT;
  return OpenEncoder(c, codec, settings.options, settings.encoder);
}

// The settings are kept in the Output so that RestartVideo can open a similar encoder later.
int MediaWriter::AddVideo(const VideoSettings& settings) {
  Output out;
  out.video = settings;
  out.codec = OpenVideoEncoder(settings);
  out.stream = avformat_new_stream(context_, nullptr);
  // Copied only after the encoder is open, because opening fills in the extradata that the muxer
  // needs for its header.
  Check(avcodec_parameters_from_context(out.stream->codecpar, out.codec), "video parameters");
  out.stream->time_base = out.codec->time_base;
  // With an explicit time base the pictures may be unevenly spaced, so no average rate is claimed.
  if (!settings.time_base.num) out.stream->avg_frame_rate = out.codec->framerate;
  out.stream->sample_aspect_ratio = out.codec->sample_aspect_ratio;
  streams_.push_back(out);
  // Each Add call appends one stream and one Output, so this index is also the stream's index in
  // the container; WritePacket relies on that.
  return int(streams_.size()) - 1;
}

int MediaWriter::AddAudio(const AudioSettings& settings) {
  Output out;
  out.audio = settings;
  out.codec = OpenAudioEncoder(settings);
  out.stream = avformat_new_stream(context_, nullptr);
  Check(avcodec_parameters_from_context(out.stream->codecpar, out.codec), "audio parameters");
  out.stream->time_base = out.codec->time_base;
  streams_.push_back(out);
  return int(streams_.size()) - 1;
}

// Works in milliseconds, the unit Subtitle stamps its packets in. The header text has to be
// attached before the encoder opens, since text encoders read it then.
int MediaWriter::AddSubtitle(const char* encoder, int width, int height, const char* header) {
  const AVCodec* codec = FindEncoder(encoder);
  Output out;
  out.codec = avcodec_alloc_context3(codec);
  if (header) {
    // The codec context frees it.
    out.codec->subtitle_header = reinterpret_cast<uint8_t*>(av_strdup(header));
    out.codec->subtitle_header_size = int(std::strlen(header));
  }
  out.codec->width = width;
  out.codec->height = height;
  out.codec->time_base = AVRational{1, 1000};
  out.codec->flags |= AV_CODEC_FLAG_BITEXACT;
  const int err = avcodec_open2(out.codec, codec, nullptr);
  if (err < 0) avcodec_free_context(&out.codec);
  Check(err, std::string("cannot open encoder ") + encoder);
  out.stream = avformat_new_stream(context_, nullptr);
  Check(avcodec_parameters_from_context(out.stream->codecpar, out.codec), "subtitle parameters");
  out.stream->time_base = out.codec->time_base;
  streams_.push_back(out);
  return int(streams_.size()) - 1;
}

void MediaWriter::SetTag(const char* key, const char* value) {
  av_dict_set(&context_->metadata, key, value, 0);
}

void MediaWriter::SetStreamTag(int index, const char* key, const char* value) {
  av_dict_set(&streams_[index].stream->metadata, key, value, 0);
}

void MediaWriter::AddChapter(int64_t start_ms, int64_t end_ms, const char* title) {
  auto* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
  chapter->id = context_->nb_chapters + 1;
  chapter->time_base = AVRational{1, 1000};
  chapter->start = start_ms;
  chapter->end = end_ms;
  av_dict_set(&chapter->metadata, "title", title, 0);
  // avformat_free_context frees the array and every chapter in it.
  auto* grown = static_cast<AVChapter**>(
      av_realloc_array(context_->chapters, context_->nb_chapters + 1, sizeof(AVChapter*)));
  if (!grown) throw std::runtime_error("out of memory");
  // Replaced only after the growth succeeded: a failed av_realloc_array leaves the old array
  // allocated, and the context still owns it.
  context_->chapters = grown;
  context_->chapters[context_->nb_chapters++] = chapter;
}

void MediaWriter::SetMuxerOption(const char* key, const char* value) {
  av_dict_set(&muxer_options_, key, value, 0);
}

// The file must be open before the header can be written. began_ is set last, so Finish refuses to
// run after a Begin that failed.
void MediaWriter::Begin() {
  Check(avio_open(&context_->pb, part_path_.c_str(), AVIO_FLAG_WRITE), "cannot create " + part_path_);
  Check(avformat_write_header(context_, &muxer_options_), "cannot write header of " + path_);
  // avformat_write_header removes the options it recognises and leaves the others in the
  // dictionary, so an entry still there was misspelt or does not apply to this muxer.
  if (const AVDictionaryEntry* unused =
          av_dict_get(muxer_options_, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
    throw std::runtime_error(std::string("muxer option not recognised: ") + unused->key);
  }
  began_ = true;
}

void MediaWriter::WritePacket(int index, AVPacket* packet) {
  // Dropped packets leave a gap at the start: the ones that follow keep their own timestamps.
  if (streams_[index].drop_packets > 0) {
    --streams_[index].drop_packets;
    av_packet_unref(packet);
    return;
  }
  packet->stream_index = index;
  // The muxer may have changed the stream's time base while writing the header. A packet at pts 3
  // in 1/25 becomes 120 in 1/1000.
  av_packet_rescale_ts(packet, streams_[index].codec->time_base, streams_[index].stream->time_base);
  // The muxer takes over the packet's data and leaves the packet blank, so Drain can receive into
  // it again. It may hold packets back to interleave the streams by time.
  Check(av_interleaved_write_frame(context_, packet), "cannot write packet to " + path_);
}

void MediaWriter::Drain(int index) {
  AVPacket* packet = av_packet_alloc();
  for (;;) {
    const int err = avcodec_receive_packet(streams_[index].codec, packet);
    // EAGAIN means the encoder wants another frame first; EOF means it has been flushed and is
    // empty.
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) break;
    if (err < 0) av_packet_free(&packet);
    Check(err, "encoding failed for " + path_);
    WritePacket(index, packet);
  }
  av_packet_free(&packet);
}

// A null frame flushes the encoder, which then accepts no more input. Draining after each frame
// keeps the encoder's output from filling up, so the next send is not turned away with EAGAIN.
void MediaWriter::Send(int index, const AVFrame* frame) {
  Check(avcodec_send_frame(streams_[index].codec, frame), "encoder refused a frame for " + path_);
  Drain(index);
}

void MediaWriter::Video(int index, const AVFrame* rgb, int64_t pts) {
  Output& out = streams_[index];
  AVCodecContext* c = out.codec;
  if (rgb->width != c->width || rgb->height != c->height) {
    throw std::runtime_error("picture size does not match the encoder for " + path_);
  }
  // Reuses the scaler while the parameters stay the same and replaces it when they differ, as
  // after RestartVideo. The accurate and bit-exact flags keep the result from depending on which
  // CPU-specific routines run.
  out.scaler = sws_getCachedContext(out.scaler, c->width, c->height, AV_PIX_FMT_RGB24, c->width,
                                    c->height, c->pix_fmt, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_BITEXACT,
                                    nullptr, nullptr, nullptr);
  if (!out.scaler) throw std::runtime_error("no pixel format conversion for " + path_);
  // The scaler's default matrix is BT.601 and its YUV output limited range; a clip tagged otherwise
  // must be written with the matrix and range it claims.
  const bool full = c->color_range == AVCOL_RANGE_JPEG;
  const int matrix = c->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
  if (matrix != SWS_CS_DEFAULT || full) {
    const int* coefficients = sws_getCoefficients(matrix);
    // The source is full-range RGB, hence the 1. Brightness 0 and 1 << 16 for contrast and
    // saturation are neutral, as both are 16.16 fixed point.
    Check(sws_setColorspaceDetails(out.scaler, sws_getCoefficients(SWS_CS_DEFAULT), 1, coefficients, full ? 1 : 0,
                                   0, 1 << 16, 1 << 16),
          "colour matrix for " + path_);
  }
  AVFrame* frame = av_frame_alloc();
  frame->format = c->pix_fmt;
  frame->width = c->width;
  frame->height = c->height;
  Check(av_frame_get_buffer(frame, 0), "picture buffer");
  // Encoders may read the row padding; keep it defined so the output never varies.
  for (AVBufferRef* buf : frame->buf) {
    if (buf) std::memset(buf->data, 0, buf->size);
  }
  sws_scale(out.scaler, rgb->data, rgb->linesize, 0, c->height, frame->data, frame->linesize);
  // An explicit pts also moves the running count: after pts 10, a call without one is stamped 11.
  if (pts >= 0) out.next_pts = pts;
  frame->pts = out.next_pts++;
  const std::vector<int>& keys = out.video.key_frames;
  // The counter advances inside this test for every picture, listed or not, so the test must run
  // exactly once per call. An entry of 30 forces the 31st picture.
  if (std::find(keys.begin(), keys.end(), out.frames++) != keys.end()) frame->pict_type = AV_PICTURE_TYPE_I;
  try {
    Send(index, frame);
  } catch (...) {
    av_frame_free(&frame);
    throw;
  }
  av_frame_free(&frame);
}

// The old encoder is flushed first, while its size and time base still apply to its delayed
// packets. Only the size changes in the stored settings; next_pts and frames carry on, and the
// stream keeps the parameters taken in AddVideo.
void MediaWriter::RestartVideo(int index, int width, int height) {
  Output& out = streams_[index];
  Send(index, nullptr);
  avcodec_free_context(&out.codec);
  out.video.width = width;
  out.video.height = height;
  out.codec = OpenVideoEncoder(out.video);
}

int MediaWriter::FrameSize(int index) const {
  const int size = streams_[index].codec->frame_size;
  return size > 0 ? size : 1024;  // PCM takes any amount
}

// The filler gets the stream's running sample position, so a sine continues without a jump from
// one block to the next. Encoders with a fixed frame size expect FrameSize samples per call, with
// only the last block shorter.
void MediaWriter::Audio(int index, int samples, const SoundFiller& fill) {
  Output& out = streams_[index];
  AVFrame* frame = av_frame_alloc();
  frame->format = out.codec->sample_fmt;
  frame->sample_rate = out.codec->sample_rate;
  frame->nb_samples = samples;
  av_channel_layout_copy(&frame->ch_layout, &out.codec->ch_layout);
  Check(av_frame_get_buffer(frame, 0), "sound buffer");
  fill(frame, out.next_pts);
  frame->pts = out.next_pts;
  out.next_pts += samples;
  try {
    Send(index, frame);
  } catch (...) {
    av_frame_free(&frame);
    throw;
  }
  av_frame_free(&frame);
}

// 72000 samples at 48000 Hz give 1.5.
double MediaWriter::AudioTime(int index) const {
  const Output& out = streams_[index];
  return double(out.next_pts) / out.codec->sample_rate;
}

void MediaWriter::RestartAudio(int index, int sample_rate) {
  Output& out = streams_[index];
  Send(index, nullptr);
  // Must be read before the old encoder is freed. The count is then converted to the new rate:
  // 96000 samples at 48000 Hz become 88200 at 44100 Hz, two seconds in both.
  const int old_rate = out.codec->sample_rate;
  avcodec_free_context(&out.codec);
  out.audio.sample_rate = sample_rate;
  out.codec = OpenAudioEncoder(out.audio);
  out.next_pts = av_rescale(out.next_pts, sample_rate, old_rate);
}

void MediaWriter::Subtitle(int index, AVSubtitle& subtitle, int64_t start_ms, int64_t end_ms) {
  Output& out = streams_[index];
  // The event carries its start in microseconds and its end relative to that start: 1500 to 4000
  // ms gives pts 1500000 and an end time of 2500.
  subtitle.pts = av_rescale(start_ms, AV_TIME_BASE, 1000);
  subtitle.start_display_time = 0;
  subtitle.end_display_time = uint32_t(end_ms - start_ms);
  std::vector<uint8_t> buffer(1 << 20);
  const int size = avcodec_encode_subtitle(out.codec, buffer.data(), int(buffer.size()), &subtitle);
  // Zero counts as failure too, since it would leave no data for the packet.
  if (size <= 0) throw std::runtime_error("subtitle encoding failed for " + path_);
  AVPacket* packet = av_packet_alloc();
  Check(av_new_packet(packet, size), "subtitle packet");
  std::copy(buffer.begin(), buffer.begin() + size, packet->data);
  // Milliseconds match the 1/1000 time base set in AddSubtitle, so WritePacket can rescale them
  // like other packets. Subtitles are not reordered, so both stamps are equal.
  packet->pts = packet->dts = start_ms;
  packet->duration = end_ms - start_ms;
  packet->flags |= AV_PKT_FLAG_KEY;
  try {
    WritePacket(index, packet);
  } catch (...) {
    av_packet_free(&packet);
    throw;
  }
  av_packet_free(&packet);
}

void MediaWriter::Finish() {
  if (!began_) throw std::runtime_error("Finish before Begin for " + path_);
  for (size_t i = 0; i < streams_.size(); ++i) {
    // Subtitle encoders are skipped because avcodec_encode_subtitle returns its data at once and
    // does not use the send and receive calls.
    if (streams_[i].codec->codec_type != AVMEDIA_TYPE_SUBTITLE) Send(int(i), nullptr);
  }
  Check(av_write_trailer(context_), "cannot finish " + path_);
  // Closing writes out buffered data and can fail, so it is checked before the file gets its real
  // name. finished_ is set last: after an error at any step, the destructor removes the part file.
  Check(avio_closep(&context_->pb), "cannot close " + part_path_);
  if (std::rename(part_path_.c_str(), path_.c_str()) != 0) {
    throw std::runtime_error("cannot rename " + part_path_ + " to " + path_);
  }
  finished_ = true;
}

void WriteStill(const std::string& path, const char* encoder, AVPixelFormat pix_fmt, int qscale,
                const AVFrame* rgb) {
  const AVCodec* codec = FindEncoder(encoder);
  // Frees everything on every path out, thrown or not.
  struct Resources {
    AVCodecContext* codec = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // These calls accept null, so a throw halfway through the setup releases just what exists.
    ~Resources() {
      avcodec_free_context(&codec);
      sws_freeContext(scaler);
      av_frame_free(&frame);
      av_packet_free(&packet);
    }
  } r;
  r.codec = avcodec_alloc_context3(codec);
  AVCodecContext* c = r.codec;
  c->width = rgb->width;
  c->height = rgb->height;
  c->pix_fmt = pix_fmt;
  // A single picture has no rate, but video encoders refuse to open without a time base.
  c->time_base = AVRational{1, 25};
  c->thread_count = 1;
  c->flags |= AV_CODEC_FLAG_BITEXACT;
  if (qscale > 0) {
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * qscale;
  }
  Check(avcodec_open2(c, codec, nullptr), std::string("cannot open encoder ") + encoder);

  r.scaler = sws_getContext(c->width, c->height, AV_PIX_FMT_RGB24, c->width, c->height, pix_fmt,
                            SWS_BICUBIC | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
  if (!r.scaler) throw std::runtime_error("no pixel format conversion for " + path);
  r.frame = av_frame_alloc();
  r.frame->format = pix_fmt;
  r.frame->width = c->width;
  r.frame->height = c->height;
  Check(av_frame_get_buffer(r.frame, 0), "picture buffer");
  for (AVBufferRef* buf : r.frame->buf) {
    if (buf) std::memset(buf->data, 0, buf->size);
  }
  sws_scale(r.scaler, rgb->data, rgb->linesize, 0, c->height, r.frame->data, r.frame->linesize);
  r.frame->pts = 0;
  Check(avcodec_send_frame(c, r.frame), "encoder refused the picture for " + path);
  // Ending the input at once makes an encoder with delay give up its picture, so the single
  // receive below can succeed.
  Check(avcodec_send_frame(c, nullptr), "encoder drain for " + path);
  r.packet = av_packet_alloc();
  Check(avcodec_receive_packet(c, r.packet), "no picture packet for " + path);

  const std::string part = path + ".part";
  FILE* file = std::fopen(part.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot create " + part);
  const bool written = std::fwrite(r.packet->data, 1, r.packet->size, file) == size_t(r.packet->size);
  const bool closed = std::fclose(file) == 0;
  // The rename is tried only if both the write and the close succeeded, as a full disk may show up
  // only on close. On failure the part file is removed and an existing file at `path` is left as
  // it was.
  if (!written || !closed || std::rename(part.c_str(), path.c_str()) != 0) {
    std::remove(part.c_str());
    throw std::runtime_error("cannot write " + path);
  }
}

}  // namespace vantor::make_media
