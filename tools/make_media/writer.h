// MediaWriter: one output file, its encoders and its muxer.
//
// Everything is set up for reproducible bytes: bit-exact muxer and encoder flags, one encoder thread,
// fixed quantisers, and output written to "<path>.part" and renamed only when complete, so a re-run
// replaces each file whole and an interrupted run never leaves a half file under the real name.
//
//   MediaWriter w(path, "matroska");
//   int v = w.AddVideo({...}); int a = w.AddAudio({...});   streams, tags, chapters
//   w.Begin();                                               header
//   w.Video(v, rgb) / w.Audio(a, n, fill) / w.Subtitle(...)  encode and mux, in time order
//   w.Finish();                                              drain, trailer, rename
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vantor::make_media {

// Throws std::runtime_error with `what` and FFmpeg's text for `err` when err < 0.
void Check(int err, const std::string& what);

using Options = std::vector<std::pair<std::string, std::string>>;

struct VideoSettings {
  const char* encoder;
  int width;
  int height;
  int fps;
  int gop = 12;
  int max_b_frames = 0;
  AVPixelFormat pix_fmt = AV_PIX_FMT_YUV420P;
  int qscale = 0;   // fixed quantiser for the built-in encoders; 0 leaves rate control alone
  Options options;  // encoder private options
  // Time base of the encoder; {0, 0}: one tick per frame (1/fps).
  AVRational time_base{0, 0};
  AVRational sample_aspect_ratio{1, 1};
  // Colour matrix and range the RGB pictures are converted with, and tagged as.
  AVColorSpace colorspace = AVCOL_SPC_UNSPECIFIED;
  AVColorRange color_range = AVCOL_RANGE_UNSPECIFIED;
  // Frames (counted from 0) coded as key pictures besides those the gop places.
  std::vector<int> key_frames;
};

struct AudioSettings {
  const char* encoder;
  int sample_rate;
  int channels;
  AVSampleFormat sample_fmt = AV_SAMPLE_FMT_NONE;  // none: the encoder's first format
  int64_t bit_rate = 0;
  Options options;  // encoder private options
};

// Fills `frame` (already sized and in the encoder's format) starting at sample `first_sample`.
using SoundFiller = std::function<void(AVFrame* frame, int64_t first_sample)>;

class MediaWriter {
 public:
  MediaWriter(std::string path, const char* format);
  ~MediaWriter();
  MediaWriter(const MediaWriter&) = delete;
  MediaWriter& operator=(const MediaWriter&) = delete;

  int AddVideo(const VideoSettings& settings);
  int AddAudio(const AudioSettings& settings);
  // `header`: the ASS header text encoders are opened with (they need one); none for bitmap encoders.
  int AddSubtitle(const char* encoder, int width, int height, const char* header = nullptr);

  AVStream* Stream(int index) const { return streams_[index].stream; }
  void SetTag(const char* key, const char* value);
  void SetStreamTag(int index, const char* key, const char* value);
  void AddChapter(int64_t start_ms, int64_t end_ms, const char* title);
  void SetMuxerOption(const char* key, const char* value);

  void Begin();

  // Picture size the encoder of `index` currently expects.
  int Width(int index) const { return streams_[index].codec->width; }
  int Height(int index) const { return streams_[index].codec->height; }
  // Encodes one RGB24 picture of the current size as the stream's next frame, stamped `pts` in the
  // encoder's time base (-1: one tick after the previous frame).
  void Video(int index, const AVFrame* rgb, int64_t pts = -1);
  // The first `count` packets the encoder gives for `index` are thrown away instead of written.
  void DropFirstPackets(int index, int count) { streams_[index].drop_packets = count; }
  // Drains the encoder and starts a fresh one at another picture size; the frame count carries on.
  void RestartVideo(int index, int width, int height);

  int FrameSize(int index) const;
  // Encodes `samples` samples produced by `fill` as the stream's next frame.
  void Audio(int index, int samples, const SoundFiller& fill);
  // Seconds of sound written so far.
  double AudioTime(int index) const;
  // Drains the encoder and starts a fresh one at another rate; the running time carries on.
  void RestartAudio(int index, int sample_rate);

  void Subtitle(int index, AVSubtitle& subtitle, int64_t start_ms, int64_t end_ms);

  void Finish();

 private:
  struct Output {
    AVStream* stream = nullptr;
    AVCodecContext* codec = nullptr;
    VideoSettings video{};
    AudioSettings audio{};
    SwsContext* scaler = nullptr;
    int64_t next_pts = 0;  // in the encoder's time base
    int frames = 0;        // pictures sent so far
    int drop_packets = 0;
  };

  AVCodecContext* OpenVideoEncoder(const VideoSettings& settings);
  AVCodecContext* OpenAudioEncoder(const AudioSettings& settings);
  // The steps both kinds share once the context is set up: global headers, private options, open.
  AVCodecContext* OpenEncoder(AVCodecContext* c, const AVCodec* codec, const Options& options,
                              const std::string& name);
  void Send(int index, const AVFrame* frame);
  void Drain(int index);
  void WritePacket(int index, AVPacket* packet);

  std::string path_;
  std::string part_path_;
  AVFormatContext* context_ = nullptr;
  AVDictionary* muxer_options_ = nullptr;
  std::vector<Output> streams_;
  bool began_ = false;
  bool finished_ = false;
};

// Encodes one RGB24 picture with `encoder` (taking `pix_fmt`) and writes the single packet as the whole
// file: PNG and JPEG packets are complete image files.
void WriteStill(const std::string& path, const char* encoder, AVPixelFormat pix_fmt, int qscale,
                const AVFrame* rgb);

}  // namespace vantor::make_media
