/*
 * Builds a set of media files, each by a recipe that pairs a file name with a function taking the
 * target folder. Most recipes keep one order: open a MediaWriter, set its options, streams and
 * tags, call Begin, feed pictures and sound, then call Finish. The feeding is mostly done by
 * WriteTimeline, which repeatedly takes whichever track is furthest behind and sends its next
 * frame or sound block. Sizes, rates, lengths and event times come from shared constants in the
 * test namespace. Some recipes write bytes directly, and the two that cut a file short read one
 * that another recipe must already have left in the folder.
 */
#include "catalogue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavutil/display.h>
}

#include "content.h"
#include "support/media.h"
#include "writer.h"

namespace vantor::make_media {

namespace {

using std::filesystem::path;
namespace t = vantor::test;

// Filled by position, as in {v, frames, fps, hook}, so the order of the members matters. The
// stream is the number that AddVideo returned.
struct VideoTrack {
  int stream;
  int frames;
  int fps;
  // Runs before frame `index` is drawn: restarts, subtitle events and the like.
  std::function<void(int index)> before = nullptr;
  // Stamp of frame `index` in the encoder's time base; none: one tick per frame.
  std::function<int64_t(int index)> pts = nullptr;
};

// The sound ends after seconds * sample_rate samples, rounded to the nearest whole one. The rate
// must be the one the stream's encoder was opened with, because WriteTimeline also computes the
// track's current time from it.
struct AudioTrack {
  int stream;
  int sample_rate;
  double seconds;
  std::vector<double> freqs;
  // Samples per channel sent so far; WriteTimeline advances it and compares it with the total.
  int64_t written = 0;
};

// Encodes all tracks in time order, so the muxer needs little buffering to interleave them.
void WriteTimeline(MediaWriter& w, std::vector<VideoTrack> video, std::vector<AudioTrack> audio) {
  // Both lists are taken by value, so all progress belongs to this one call and the caller's
  // tracks stay as they were.
  std::vector<int> next_frame(video.size(), 0);
  // Each pass sends exactly one video frame or one sound block. The loop ends when no track has
  // anything left.
  for (;;) {
    double best = std::numeric_limits<double>::infinity();
    int pick_video = -1;
    int pick_audio = -1;
    for (size_t i = 0; i < video.size(); ++i) {
      // The nominal time from the frame rate, such as 2.0 s for frame 50 at 25 fps. It is used
      // even for a track with its own stamps, so those stamps do not affect the order in which
      // tracks are served.
      const double at = double(next_frame[i]) / video[i].fps;
      // The comparison is strict and video is looked at first, so at equal times a picture goes
      // before sound, and a track listed earlier goes before a later one.
      if (next_frame[i] < video[i].frames && at < best) {
        best = at;
        pick_video = int(i);
        pick_audio = -1;
      }
    }
    // A sound block takes over only if it starts strictly before the best picture; picking one
    // kind resets the other, so at most one pick is set.
    for (size_t i = 0; i < audio.size(); ++i) {
      const int64_t total = std::llround(audio[i].seconds * audio[i].sample_rate);
      const double at = double(audio[i].written) / audio[i].sample_rate;
      if (audio[i].written < total && at < best) {
        best = at;
        pick_audio = int(i);
        pick_video = -1;
      }
    }
    if (pick_video >= 0) {
      VideoTrack& track = video[pick_video];
      // The counter moves on before the hook and the encoder run, so each index is used once.
      const int index = next_frame[pick_video]++;
      // The hook must run before the width and height are read below: it may restart the encoder
      // at another size, and this frame then has to be drawn at that size.
      if (track.before) track.before(index);
      AVFrame* rgb = NewRgbFrame(w.Width(track.stream), w.Height(track.stream));
      DrawVideoFrame(rgb, index, track.fps);
      // The RGB frame belongs to this function, so it is freed on the failing path as well as
      // after a normal write.
      try {
        // A stamp of -1 means that none is given, and the frame advances the stream by one tick.
        w.Video(track.stream, rgb, track.pts ? track.pts(index) : -1);
      } catch (...) {
        av_frame_free(&rgb);
        throw;
      }
      av_frame_free(&rgb);
    } else if (pick_audio >= 0) {
      AudioTrack& track = audio[pick_audio];
      const int64_t total = std::llround(track.seconds * track.sample_rate);
      // The last block may be short. With blocks of 1024 and 48000 samples in total, 46 full
      // blocks make 47104 and the last one holds 896. The frame size must be above zero, or the
      // loop would never get past this track.
      const int n = int(std::min<int64_t>(w.FrameSize(track.stream), total - track.written));
      // The position of the block's first sample is passed on, so that the sines continue across
      // block borders instead of starting afresh in each block.
      w.Audio(track.stream, n, [&](AVFrame* f, int64_t first) { FillSines(f, first, track.freqs); });
      track.written += n;
    } else {
      return;
    }
  }
}

// Settings that give fixed keyframes for libx264: a keyframe exactly every `gop` frames, never one
// for a scene cut, and one encoder thread. Macroblock-tree rate control is off: its vector code made
// the output vary with the heap layout of the process, so re-runs did not rewrite the same bytes.
VideoSettings X264(int width, int height, int fps, int gop) {
  VideoSettings settings{"libx264", width, height, fps, gop};
  settings.max_b_frames = 2;
  // The x264-params entry has to stay last: OpenGop replaces the value of the last option and
  // leaves its key alone.
  settings.options = {
      {"preset", "veryfast"},
      {"crf", "20"},
      {"x264-params", "keyint=" + std::to_string(gop) + ":min-keyint=" + std::to_string(gop) +
                          ":scenecut=0:bframes=2:open-gop=0:mbtree=0"}};
  return settings;
}

// A built-in encoder at a fixed quantiser fine enough to keep the counter bars readable.
VideoSettings Builtin(const char* encoder, const t::MediaFacts& facts,
                      AVPixelFormat pix_fmt = AV_PIX_FMT_YUV420P) {
  VideoSettings settings{encoder, facts.video.width, facts.video.height, facts.video.fps};
  settings.gop = facts.video.keyframe_interval;
  settings.pix_fmt = pix_fmt;
  // For the MPEG-style encoders a smaller quantiser means finer pictures. Callers that use an
  // encoder with another scale overwrite this value afterwards.
  settings.qscale = 3;
  return settings;
}

// AAC that gives the sines back at their own frequency and level: the stereo and noise tools would
// rebuild one channel's tone from the other or from noise, and the default two-loop coder put a
// spike of 0.84 of full scale into a 0.5 sine; the fast coder does not.
AudioSettings Aac(const t::SoundFacts& sound) {
  AudioSettings settings{"aac", sound.sample_rate, sound.channels, AV_SAMPLE_FMT_NONE, 128000};
  settings.options = {{"aac_coder", "fast"}, {"aac_pns", "0"}, {"aac_is", "0"}, {"aac_ms", "0"}};
  return settings;
}

// The standard sines at the facts' rate for the whole duration of the file, so that sound and
// pictures are planned to the same length.
AudioTrack StandardSound(int stream, const t::MediaFacts& facts) {
  return AudioTrack{stream, facts.sound.sample_rate, facts.duration,
                    StandardSines(facts.sound.channels)};
}

// An encoder that takes the facts' rate and channels as they are (PCM, FLAC).
AudioSettings Pcm(const char* encoder, const t::MediaFacts& facts) {
  return AudioSettings{encoder, facts.sound.sample_rate, facts.sound.channels};
}

// With no video tracks, WriteTimeline simply sends the sound blocks one after another until the
// duration is reached.
void SoundOnly(const path& folder, const t::MediaFacts& facts, const char* format,
               const AudioSettings& settings) {
  MediaWriter w(folder / facts.name, format);
  const int a = w.AddAudio(settings);
  w.Begin();
  WriteTimeline(w, {}, {StandardSound(a, facts)});
  w.Finish();
}

void MakeH264AacMp4(const path& folder) {
  const t::MediaFacts& f = t::kH264AacMp4;
  MediaWriter w(folder / f.name, "mp4");
  // The index in front: a file cut anywhere later still opens and plays up to the cut.
  w.SetMuxerOption("movflags", "+faststart");
  // Streams are added before Begin, and the numbers returned here are what ties each track below
  // to its encoder.
  const int v = w.AddVideo(X264(f.video.width, f.video.height, f.video.fps, f.video.keyframe_interval));
  const int a = w.AddAudio(Aac(f.sound));
  w.Begin();
  WriteTimeline(w, {{v, f.video.frames, f.video.fps}}, {StandardSound(a, f)});
  w.Finish();
}

// H.264 + AAC in MP4 with the index in front, as most downloaded files are.
void MakeH264AacClip(const path& folder, const t::MediaFacts& f) {
  MediaWriter w(folder / f.name, "mp4");
  w.SetMuxerOption("movflags", "+faststart");
  const int v = w.AddVideo(X264(f.video.width, f.video.height, f.video.fps, f.video.keyframe_interval));
  const int a = w.AddAudio(Aac(f.sound));
  w.Begin();
  WriteTimeline(w, {{v, f.video.frames, f.video.fps}}, {StandardSound(a, f)});
  w.Finish();
}

// The sound goes through the MP2 encoder, which takes at most two channels and only the standard
// MPEG rates, so the facts must stay within those limits.
void MakeMpeg4Mp2Avi(const path& folder) {
  const t::MediaFacts& f = t::kMpeg4Mp2Avi;
  MediaWriter w(folder / f.name, "avi");
  const int v = w.AddVideo(Builtin("mpeg4", f));
  const int a = w.AddAudio({"mp2", f.sound.sample_rate, f.sound.channels, AV_SAMPLE_FMT_NONE, 192000});
  w.Begin();
  WriteTimeline(w, {{v, f.video.frames, f.video.fps}}, {StandardSound(a, f)});
  w.Finish();
}

// One video stream and two FLAC streams, each sound with its own rate and channel count. All three
// run for the same duration, and WriteTimeline interleaves them by time, not by sample count, so
// different rates do no harm.
void MakeTaggedMkv(const path& folder) {
  const t::MediaFacts& f = t::kTaggedMkv;
  const t::SoundFacts& second = t::kTaggedMkvSecondSound;
  MediaWriter w(folder / f.name, "matroska");
  const int v = w.AddVideo(Builtin("mpeg4", f));
  const int a1 = w.AddAudio({"flac", f.sound.sample_rate, f.sound.channels});
  const int a2 = w.AddAudio({"flac", second.sample_rate, second.channels});
  // Tags, languages and chapters are set before Begin, because libavformat expects such metadata
  // to be in place when the header is written.
  w.SetTag("title", t::kTaggedMkvTitle);
  w.SetTag("artist", t::kTaggedMkvArtist);
  w.SetStreamTag(a1, "language", "eng");
  // Matroska uses the bibliographic form of the three-letter language codes, which is "fre" for
  // French, not "fra".
  w.SetStreamTag(a2, "language", "fre");
  for (const t::ChapterFacts& chapter : t::kTaggedMkvChapters) {
    // Chapter times are passed in milliseconds, so a start of 1.5 s becomes 1500.
    w.AddChapter(std::llround(chapter.start * 1000), std::llround(chapter.end * 1000), chapter.title);
  }
  w.Begin();
  // The second sound has a single sine of its own instead of the standard ones, so that a listener
  // or a check can tell which of the two streams is playing.
  WriteTimeline(
      w, {{v, f.video.frames, f.video.fps}},
      {StandardSound(a1, f), AudioTrack{a2, second.sample_rate, f.duration, {t::kTaggedMkvSecondSine}}});
  w.Finish();
}

void MakeProgramTs(const path& folder) {
  const t::MediaFacts& f = t::kProgramTs;
  MediaWriter w(folder / f.name, "mpegts");
  // Muxer options are passed as text, hence the conversion. In a transport stream the service id
  // names the program, while the service name and provider travel in the service description
  // table.
  w.SetMuxerOption("mpegts_service_id", std::to_string(t::kProgramTsServiceId).c_str());
  w.SetTag("service_name", t::kProgramTsServiceName);
  w.SetTag("service_provider", t::kProgramTsServiceProvider);
  const int v = w.AddVideo(Builtin("mpeg2video", f));
  const int a = w.AddAudio({"mp2", f.sound.sample_rate, f.sound.channels, AV_SAMPLE_FMT_NONE, 192000});
  w.Begin();
  WriteTimeline(w, {{v, f.video.frames, f.video.fps}}, {StandardSound(a, f)});
  w.Finish();
}

// Does not use WriteTimeline, which assumes one rate for the whole track. The loops here ask the
// writer for the time reached so far, which stays meaningful when the rate changes.
void MakeRateChangeTs(const path& folder) {
  const t::MediaFacts& f = t::kRateChangeTs;
  MediaWriter w(folder / f.name, "mpegts");
  const int a = w.AddAudio({"mp2", f.sound.sample_rate, f.sound.channels, AV_SAMPLE_FMT_NONE, 192000});
  w.Begin();
  // MP2 frames each carry their rate, so a fresh encoder at the new rate continues the same stream.
  const std::vector<double> sines = StandardSines(f.sound.channels);
  auto fill = [&](AVFrame* frame, int64_t first) { FillSines(frame, first, sines); };
  while (w.AudioTime(a) < t::kRateChangeTsSwitch) w.Audio(a, w.FrameSize(a), fill);
  // The switch falls on a block border, at or just after the wanted time. With MP2 blocks of 1152
  // samples at 48000 Hz, each lasting 24 ms, a switch wanted at 1.0 s would come after 42 blocks,
  // at 1.008 s. The end of the file is rounded up to a whole block in the same way.
  w.RestartAudio(a, t::kRateChangeTsSecondRate);
  while (w.AudioTime(a) < f.duration) w.Audio(a, w.FrameSize(a), fill);
  w.Finish();
}

// The stills share one colour and one counter value; the size comes from each file's facts, and
// the encoder and pixel format from the caller.
void MakeStill(const path& folder, const t::MediaFacts& f, const char* encoder, AVPixelFormat pix_fmt) {
  AVFrame* rgb = NewRgbFrame(f.video.width, f.video.height);
  DrawPicture(rgb, t::kStillColour, t::kStillCounter);
  // WriteStill does not take over the picture, so it is freed here whether or not the write
  // succeeds.
  try {
    WriteStill(folder / f.name, encoder, pix_fmt, 2, rgb);
  } catch (...) {
    av_frame_free(&rgb);
    throw;
  }
  av_frame_free(&rgb);
}

void MakeOddSizeMkv(const path& folder) {
  const t::MediaFacts& f = t::kOddSizeMkv;
  MediaWriter w(folder / f.name, "matroska");
  // This pixel format is full-range 4:2:0, the usual one for JPEG pictures. Its colour planes have
  // half the width and height, rounded up for odd sizes: 161 columns of brightness go with 81 of
  // colour.
  const int v = w.AddVideo(Builtin("mjpeg", f, AV_PIX_FMT_YUVJ420P));
  w.Begin();
  WriteTimeline(w, {{v, f.video.frames, f.video.fps}}, {});
  w.Finish();
}

void MakeSizeChangeTs(const path& folder) {
  const t::MediaFacts& f = t::kSizeChangeTs;
  MediaWriter w(folder / f.name, "mpegts");
  const int v = w.AddVideo(X264(f.video.width, f.video.height, f.video.fps, f.video.keyframe_interval));
  w.Begin();
  // The restarted encoder repeats its parameter sets in-band, which is what tells a decoder the size.
  auto restart = [&](int index) {
    // The hook is called for every frame, and the equality test makes the restart happen once. The
    // frame with this index is the first one at the second size, since WriteTimeline asks for the
    // size only after the hook.
    if (index == t::kSizeChangeTsSwitchFrame) {
      w.RestartVideo(v, t::kSizeChangeTsSecondWidth, t::kSizeChangeTsSecondHeight);
    }
  };
  WriteTimeline(w, {{v, f.video.frames, f.video.fps, restart}}, {});
  w.Finish();
}

// No sound stream is added at all, so the file differs from one whose sound is merely silent.
void MakeVideoOnlyMp4(const path& folder) {
  const t::MediaFacts& f = t::kVideoOnlyMp4;
  MediaWriter w(folder / f.name, "mp4");
  const int v = w.AddVideo(Builtin("mpeg4", f));
  w.Begin();
  WriteTimeline(w, {{v, f.video.frames, f.video.fps}}, {});
  w.Finish();
}

// The pictures are encoded unturned, at the size in the facts. Only the stream's display matrix
// says how a player should turn them.
void MakeRotatedMp4(const path& folder, const t::MediaFacts& f) {
  MediaWriter w(folder / f.name, "mp4");
  const int v = w.AddVideo(X264(f.video.width, f.video.height, f.video.fps, f.video.keyframe_interval));
  // The matrix is three by three 32-bit integers. Its memory belongs to the stream and must not be
  // freed here. It has to be attached before Begin so that it can go into the file's header.
  auto* matrix = reinterpret_cast<int32_t*>(
      av_stream_new_side_data(w.Stream(v), AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
  // The allocation returns null on failure, and the next call would write through it.
  if (!matrix) throw std::runtime_error("no display matrix");
  // This gives the matrix of a "rotate=90" file (display turned clockwise); note that
  // av_display_rotation_get reads the same matrix back as -90.
  av_display_rotation_set(matrix, t::kRotatedMp4ClockwiseDegrees);
  w.Begin();
  WriteTimeline(w, {{v, f.video.frames, f.video.fps}}, {});
  w.Finish();
}

void MakeSubtitlesMkv(const path& folder) {
  const t::MediaFacts& f = t::kSubtitlesMkv;
  MediaWriter w(folder / f.name, "matroska");
  const int v = w.AddVideo(Builtin("mpeg4", f));
  const int s = w.AddSubtitle("dvdsub", f.video.width, f.video.height);
  w.Begin();
  // Subtitles have no track of their own in WriteTimeline. They are sent from the video hook,
  // which keeps them close to the pictures of the same time.
  auto events = [&](int index) {
    for (const t::SubtitleEventFacts& event : t::kSubtitleEvents) {
      // Sent with the first frame at or after the event's start.
      const int first = int(std::ceil(event.start * f.video.fps));
      // At 25 fps an event starting at 1.01 s gives 25.25, rounded up to frame 26 at 1.04 s. Only
      // the moment of sending moves: the stamps below still carry the event's own times. An event
      // that starts after the last frame would never be sent.
      if (index != first) continue;
      AVSubtitle subtitle;
      MakeBoxSubtitle(&subtitle);
      // The rectangles inside the subtitle stay owned by this hook, so they are freed on both
      // paths.
      try {
        w.Subtitle(s, subtitle, std::llround(event.start * 1000), std::llround(event.end * 1000));
      } catch (...) {
        avsubtitle_free(&subtitle);
        throw;
      }
      avsubtitle_free(&subtitle);
    }
  };
  WriteTimeline(w, {{v, f.video.frames, f.video.fps, events}}, {});
  w.Finish();
}

// A video-only clip of `settings` in `format`, frames drawn from `f`.
void VideoClip(const path& folder, const t::MediaFacts& f, const char* format, const VideoSettings& settings,
               std::function<void(MediaWriter&, int)> prepare = nullptr, VideoTrack track = {}) {
  MediaWriter w(folder / f.name, format);
  const int v = w.AddVideo(settings);
  // Runs when the stream exists but the file has not begun, which is the time for settings that
  // need the stream number.
  if (prepare) prepare(w, v);
  w.Begin();
  // These three fields are overwritten whatever the caller passed, so a caller sets only the hook
  // or the stamp function.
  track.stream = v;
  track.frames = f.video.frames;
  track.fps = f.video.fps;
  WriteTimeline(w, {track}, {});
  w.Finish();
}

// The usual x264 settings taken from the facts; several recipes start from them and then change
// single fields.
VideoSettings X264Clip(const t::MediaFacts& f) {
  return X264(f.video.width, f.video.height, f.video.fps, f.video.keyframe_interval);
}

void MakeH264OffsetTs(const path& folder) {
  const t::MediaFacts& f = t::kH264OffsetTs;
  MediaWriter w(folder / f.name, "mpegts");
  // This libavformat option takes seconds and shifts every stamp on output. The tracks are still
  // generated from time zero, so pictures and sound move together and keep their distance.
  w.SetMuxerOption("output_ts_offset", std::to_string(t::kH264OffsetTsStart).c_str());
  const int v = w.AddVideo(X264Clip(f));
  const int a = w.AddAudio({"mp2", f.sound.sample_rate, f.sound.channels, AV_SAMPLE_FMT_NONE, 192000});
  w.Begin();
  WriteTimeline(w, {{v, f.video.frames, f.video.fps}}, {StandardSound(a, f)});
  w.Finish();
}

// libvpx at a fixed quality, its fastest deterministic settings, one thread.
VideoSettings Vpx(const char* encoder, const t::MediaFacts& f) {
  VideoSettings settings{encoder, f.video.width, f.video.height, f.video.fps, f.video.keyframe_interval};
  // With both crf and a bit rate given, libvpx aims at the quality and treats the rate as an upper
  // limit.
  settings.options = {{"deadline", "good"}, {"cpu-used", "5"}, {"crf", "10"}, {"b", "4000000"}};
  return settings;
}

// An open group of pictures: B-frames shown before a key picture may refer to the group before it,
// so a decoder that starts at that key picture cannot rebuild them.
VideoSettings OpenGop(const t::MediaFacts& f) {
  VideoSettings settings = X264Clip(f);
  const std::string gop = std::to_string(f.video.keyframe_interval);
  // Replaces the whole x264-params value, so everything X264 sets there must be repeated. Without
  // the pyramid, B-frames do not serve as references for other B-frames.
  settings.options.back().second = "keyint=" + gop + ":min-keyint=" + gop +
                                   ":scenecut=0:bframes=2:b-pyramid=none:open-gop=1:mbtree=0";
  return settings;
}

void MakeVfrMkv(const path& folder) {
  const t::MediaFacts& f = t::kVfrMkv;
  VideoSettings settings = X264Clip(f);
  // Stamps count milliseconds here, not frames, because uneven durations do not fit ticks of one
  // frame.
  settings.time_base = AVRational{1, 1000};
  VideoTrack track;
  // The stamp is the sum of all earlier durations, which repeat in a cycle of three. If they were
  // 20, 40 and 60 ms, frame 0 would be at 0 and frame 4 at 20 + 40 + 60 + 20 = 140. Each duration
  // must be above zero, since stamps have to rise.
  track.pts = [](int index) {
    int64_t ms = 0;
    for (int i = 0; i < index; ++i) ms += t::kVfrDurationsMs[i % 3];
    return ms;
  };
  VideoClip(folder, f, "matroska", settings, nullptr, track);
}

// Sets the matrix and the range for otherwise ordinary clips. In 8-bit video the MPEG range keeps
// brightness within 16..235, while the JPEG range uses 0..255, so a reader that ignores the range
// gets the contrast wrong.
void MakeColourClip(const path& folder, const t::MediaFacts& f, const char* format, AVColorSpace space,
                    AVColorRange range) {
  VideoSettings settings = X264Clip(f);
  settings.colorspace = space;
  settings.color_range = range;
  VideoClip(folder, f, format, settings);
}

void MakeAnamorphicMkv(const path& folder) {
  const t::MediaFacts& f = t::kAnamorphicMkv;
  VideoSettings settings = Builtin("mpeg4", f);
  // The stored size stays as it is; only the shape of a pixel changes. At 4:3, for example, 360
  // stored columns are shown as wide as 480 square pixels.
  settings.sample_aspect_ratio = AVRational{t::kAnamorphicSarNum, t::kAnamorphicSarDen};
  VideoClip(folder, f, "matroska", settings);
}

void WriteBytes(const path& file, const std::string& bytes) {
  // The bytes go to a neighbouring name first, so a failed write throws before the rename and
  // never leaves a partial file under the final name.
  const path part = file.string() + ".part";
  {
    // The inner block closes the stream before the file is renamed.
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + part.string());
  }
  std::filesystem::rename(part, file);
}

// Needs its source file in the folder and throws if it cannot be opened. The half is rounded down,
// so 1001 bytes leave 500.
void MakeTruncatedMp4(const path& folder) {
  std::ifstream in(folder / t::kTruncatedMp4Source, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("missing ") + t::kTruncatedMp4Source);
  const std::string whole{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  WriteBytes(folder / t::kTruncatedMp4, whole.substr(0, whole.size() / 2));
}

// ---- sound that ends between codec frames, and sound in two levels -------------------------------

void MakeTailSound(const path& folder, const t::MediaFacts& f, const char* format, const AudioSettings& settings) {
  MediaWriter w(folder / f.name, format);
  const int a = w.AddAudio(settings);
  w.Begin();
  // The length is given as a number of samples, and WriteTimeline's rounding brings that number
  // back from the seconds. For example, 50000 samples at 48000 Hz are 48 AAC frames of 1024 and
  // 848 samples more, so the sound ends inside a codec frame.
  WriteTimeline(w, {}, {AudioTrack{a, f.sound.sample_rate, double(t::kTailSoundSamples) / f.sound.sample_rate,
                                   StandardSines(f.sound.channels)}});
  w.Finish();
}

// Has its own write loop because WriteTimeline can only fill blocks with sines at one level, and
// here the level drops part of the way through.
void MakeStepsFlac(const path& folder) {
  const t::MediaFacts& f = t::kStepsFlac;
  MediaWriter w(folder / f.name, "flac");
  const int a = w.AddAudio(Pcm("flac", f));
  w.Begin();
  const std::vector<double> sines = StandardSines(f.sound.channels);
  const int64_t loud = std::llround(t::kStepsLoudSeconds * f.sound.sample_rate);
  const int64_t total = std::llround(f.duration * f.sound.sample_rate);
  auto fill = [&](AVFrame* frame, int64_t first) {
    FillSines(frame, first, sines);
    // The loop below treats the data as interleaved 16-bit samples in the first plane. Any other
    // format would be misread, so it is refused.
    if (frame->format != AV_SAMPLE_FMT_S16) throw std::runtime_error("steps.flac: the encoder does not take s16");
    auto* s = reinterpret_cast<int16_t*>(frame->data[0]);
    // The sines arrive at the standard amplitude, so the quotient brings them to the quiet one.
    // From 0.5 to 0.05 the scale would be 0.1, and a sample of 10000 would become 1000.
    const double scale = t::kStepsQuietAmplitude / t::kSineAmplitude;
    for (int i = 0; i < frame->nb_samples; ++i) {
      // Tested for each sample, not each block, so the step is exact even inside a block. If the
      // loud part ended at 48000 and a block started at 45056, its first 2944 samples would stay
      // loud.
      if (first + i < loud) continue;
      for (int c = 0; c < f.sound.channels; ++c) {
        // Channels alternate within the buffer: in stereo, sample 5 of the second channel is at 5
        // * 2 + 1 = 11.
        int16_t& v = s[i * f.sound.channels + c];
        v = int16_t(std::lrint(v * scale));
      }
    }
  };
  for (int64_t written = 0; written < total;) {
    const int n = int(std::min<int64_t>(w.FrameSize(a), total - written));
    w.Audio(a, n, fill);
    written += n;
  }
  w.Finish();
}

// Key pictures only where the facts say: the gop is longer than the clip, so the encoder places none
// of its own (libvpx puts none at the colour changes either, its least key distance being the gop).
void MakeIrregularKeysWebm(const path& folder) {
  const t::MediaFacts& f = t::kIrregularKeysWebm;
  VideoSettings settings = Vpx("libvpx", f);
  settings.gop = f.video.frames + 1;
  // These are frame indexes, counted from zero like those in WriteTimeline.
  settings.key_frames.assign(std::begin(t::kIrregularKeyFrames), std::end(t::kIrregularKeyFrames));
  VideoClip(folder, f, "webm", settings);
}

// Must run after MakeIrregularKeysWebm, whose output it reads; a missing source throws.
void MakeIrregularKeysCutWebm(const path& folder) {
  std::ifstream in(folder / t::kIrregularKeysWebm.name, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("missing ") + t::kIrregularKeysWebm.name);
  const std::string whole{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The multiplication comes first on purpose, since 2 / 5 alone is zero in integers. A file of
  // 1000 bytes keeps its first 400.
  WriteBytes(folder / t::kIrregularKeysCutWebm, whole.substr(0, whole.size() * 2 / 5));
}

// ---- text subtitles -------------------------------------------------------------------------------
// The ASS header the text encoders are opened with (the ASS one stores it as the stream's header): a
// plain style and the red top style of the styled event.
constexpr const char* kTextSubHeader =
    "[Script Info]\r\nScriptType: v4.00+\r\nPlayResX: 320\r\nPlayResY: 240\r\nScaledBorderAndShadow: yes\r\n\r\n"
    "[V4+ Styles]\r\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
    "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
    "MarginL, MarginR, MarginV, Encoding\r\n"
    "Style: Default,DejaVu Sans,16,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,"
    "10,1\r\n"
    "Style: Red,DejaVu Sans,36,&H000000FF,&H000000FF,&H000000FF,&H00000000,-1,0,0,0,100,100,0,0,1,0,0,8,10,10,30,"
    "1\r\n\r\n"
    "[Events]\r\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n";

// One text event as the encoders take it: an ASS line without its "Dialogue:" and times.
void WriteTextEvent(MediaWriter& w, int stream, const char* style, const char* text, double start, double end) {
  AVSubtitle subtitle{};
  // A format of zero would mean a bitmap subtitle; this one carries text.
  subtitle.format = 1;
  subtitle.num_rects = 1;
  // These allocations must come from libavutil, because avsubtitle_free releases the array, the
  // rectangle and the string with the matching function.
  subtitle.rects = static_cast<AVSubtitleRect**>(av_mallocz(sizeof(AVSubtitleRect*)));
  subtitle.rects[0] = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
  subtitle.rects[0]->type = SUBTITLE_ASS;
  // The fields are read order, layer, style, name, three margins, effect and text, as in
  // "0,0,Default,,0,0,0,,Hello". The text comes last, so commas inside it do no harm.
  subtitle.rects[0]->ass = av_strdup((std::string("0,0,") + style + ",,0,0,0,," + text).c_str());
  try {
    w.Subtitle(stream, subtitle, std::llround(start * 1000), std::llround(end * 1000));
  } catch (...) {
    avsubtitle_free(&subtitle);
    throw;
  }
  avsubtitle_free(&subtitle);
}

// Every event goes to the main subtitle stream in the plain style. Where a styled stream is
// wanted, a second stream in ASS gets one event in the red style.
void MakeTextClip(const path& folder, const t::TextClipFacts& c, const char* format, const VideoSettings& video,
                  bool styled_stream) {
  const t::MediaFacts& f = c.media;
  MediaWriter w(folder / f.name, format);
  const int v = w.AddVideo(video);
  const int s = w.AddSubtitle(c.subtitle_codec, f.video.width, f.video.height, kTextSubHeader);
  // The value -1 marks that there is no styled stream, and the hook checks it before sending
  // anything there.
  const int styled = styled_stream ? w.AddSubtitle("ass", f.video.width, f.video.height, kTextSubHeader) : -1;
  w.Begin();
  auto events = [&](int index) {
    // Each event goes with the first frame at or after its start.
    auto due = [&](double start) { return index == int(std::ceil(start * f.video.fps)); };
    for (const t::SubtitleEventFacts& e : t::kTextSubEvents)
      if (due(e.start)) WriteTextEvent(w, s, "Default", t::kTextSubText, e.start, e.end);
    if (styled >= 0 && due(t::kStyledAssEvent.start))
      WriteTextEvent(w, styled, "Red", t::kStyledAssText, t::kStyledAssEvent.start, t::kStyledAssEvent.end);
  };
  WriteTimeline(w, {{v, f.video.frames, f.video.fps, events}}, {});
  w.Finish();
}

std::string SrtTime(double seconds) {
  // Rounded once, before the split into fields, so that a carry reaches all of them: 59.9996 s
  // becomes 60000 ms and prints as 00:01:00,000. Likewise, 3661.5 s prints as 01:01:01,500.
  const long long ms = std::llround(seconds * 1000);
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld,%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                ms % 1000);
  return text;
}

std::string AssTime(double seconds) {
  // ASS times have hundredths of a second and an hour without a leading zero. For 3661.5 s this
  // gives 366150, printed as 1:01:01.50. Rounding matters because 0.29 * 100 comes out just below
  // 29 in floating point.
  const long long cs = std::llround(seconds * 100);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%02lld", cs / 360000, cs / 6000 % 60, cs / 100 % 60, cs % 100);
  return text;
}

// A single cue, numbered 1, with the times of the first text event. The empty line at the end
// closes the cue.
std::string SubRipFile(const std::string& text) {
  const t::SubtitleEventFacts& e = t::kTextSubEvents[0];
  return "1\n" + SrtTime(e.start) + " --> " + SrtTime(e.end) + "\n" + text + "\n\n";
}

// The UTF-8 text with every two-byte sequence (the accented letters) as its one Latin-1 byte.
std::string ToLatin1(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // A lead byte of the form 110xxxxx starts a two-byte sequence. The length check prevents a
    // read past the end; a lead byte standing last is copied unchanged.
    if ((c >> 5) == 0x6 && i + 1 < utf8.size()) {
      // The letter é is C3 A9 in UTF-8: 03 shifted left by six gives C0, and with 29 it makes E9.
      // The increment consumes the second byte. The text must stay at or below U+00FF, since
      // higher bits would be lost in the cast.
      out += char(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    } else {
      out += char(c);
    }
  }
  return out;
}

}  // namespace

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. The order counts: a recipe that cuts a file has to come after the one that makes it.
const std::vector<Recipe>& Catalogue() {
  static const std::vector<Recipe> recipes = {
      {t::kH264AacMp4.name, MakeH264AacMp4},
      {t::kMpeg4Mp2Avi.name, MakeMpeg4Mp2Avi},
      {t::kTaggedMkv.name, MakeTaggedMkv},
      {t::kProgramTs.name, MakeProgramTs},
      {t::kMono8kWav.name,
       [](const path& d) { SoundOnly(d, t::kMono8kWav, "wav", Pcm("pcm_s16le", t::kMono8kWav)); }},
      {t::kStereo48kWav.name,
       [](const path& d) { SoundOnly(d, t::kStereo48kWav, "wav", Pcm("pcm_f32le", t::kStereo48kWav)); }},
      {t::kStereo44kWav.name,
       [](const path& d) { SoundOnly(d, t::kStereo44kWav, "wav", Pcm("pcm_s16le", t::kStereo44kWav)); }},
      {t::kStereoMp3.name,
       [](const path& d) {
         SoundOnly(d, t::kStereoMp3, "mp3",
                   {"libmp3lame", t::kStereoMp3.sound.sample_rate, t::kStereoMp3.sound.channels,
                    AV_SAMPLE_FMT_NONE, 128000});
       }},
      {t::kSixChannelFlac.name,
       [](const path& d) { SoundOnly(d, t::kSixChannelFlac, "flac", Pcm("flac", t::kSixChannelFlac)); }},
      {t::kFloatPlanarM4a.name,
       [](const path& d) { SoundOnly(d, t::kFloatPlanarM4a, "mp4", Aac(t::kFloatPlanarM4a.sound)); }},
      {t::kRateChangeTs.name, MakeRateChangeTs},
      {t::kStillPng.name, [](const path& d) { MakeStill(d, t::kStillPng, "png", AV_PIX_FMT_RGB24); }},
      {t::kStillJpeg.name,
       [](const path& d) { MakeStill(d, t::kStillJpeg, "mjpeg", AV_PIX_FMT_YUVJ420P); }},
      {t::kOddSizeMkv.name, MakeOddSizeMkv},
      {t::kSizeChangeTs.name, MakeSizeChangeTs},
      {t::kVideoOnlyMp4.name, MakeVideoOnlyMp4},
      {t::kRotatedMp4.name, [](const path& d) { MakeRotatedMp4(d, t::kRotatedMp4); }},
      {t::kRotatedPhoneMp4.name, [](const path& d) { MakeRotatedMp4(d, t::kRotatedPhoneMp4); }},
      {t::kSubtitlesMkv.name, MakeSubtitlesMkv},
      {t::kTruncatedMp4, MakeTruncatedMp4},
      {t::kEmptyMp4, [](const path& d) { WriteBytes(d / t::kEmptyMp4, ""); }},
      {t::kTextMp4, [](const path& d) { WriteBytes(d / t::kTextMp4, t::kTextMp4Content); }},
      {t::kH264Mkv.name, [](const path& d) { VideoClip(d, t::kH264Mkv, "matroska", X264Clip(t::kH264Mkv)); }},
      {t::kH264OffsetTs.name, MakeH264OffsetTs},
      {t::kMpeg2Ps.name,
       [](const path& d) {
         // B-frames make the order of decoding differ from the order of display, so this file
         // needs separate stamps for the two.
         VideoSettings s = Builtin("mpeg2video", t::kMpeg2Ps);
         s.max_b_frames = 2;
         VideoClip(d, t::kMpeg2Ps, "vob", s);
       }},
      {t::kTheoraOgg.name,
       [](const path& d) {
         VideoSettings s = Builtin("libtheora", t::kTheoraOgg);
         // Theora's scale runs the other way from a quantiser: higher is better, so the 3 set by
         // Builtin would give coarse pictures.
         s.qscale = 8;
         VideoClip(d, t::kTheoraOgg, "ogg", s);
       }},
      {t::kVp8Webm.name, [](const path& d) { VideoClip(d, t::kVp8Webm, "webm", Vpx("libvpx", t::kVp8Webm)); }},
      {t::kVp9Webm.name, [](const path& d) { VideoClip(d, t::kVp9Webm, "webm", Vpx("libvpx-vp9", t::kVp9Webm)); }},
      {t::kVfrMkv.name, MakeVfrMkv},
      {t::kOpenGopMkv.name, [](const path& d) { VideoClip(d, t::kOpenGopMkv, "matroska", OpenGop(t::kOpenGopMkv)); }},
      {t::kNoKeyStartMkv.name,
       [](const path& d) {
         // The first packet holds the key picture. Once it is dropped, the stream opens with
         // pictures that refer to something absent, until the next key picture arrives.
         VideoClip(d, t::kNoKeyStartMkv, "matroska", X264Clip(t::kNoKeyStartMkv),
                   [](MediaWriter& w, int v) { w.DropFirstPackets(v, t::kNoKeyStartDropped); });
       }},
      {t::kBt709Mp4.name,
       [](const path& d) { MakeColourClip(d, t::kBt709Mp4, "mp4", AVCOL_SPC_BT709, AVCOL_RANGE_MPEG); }},
      {t::kFullRangeMkv.name,
       [](const path& d) { MakeColourClip(d, t::kFullRangeMkv, "matroska", AVCOL_SPC_SMPTE170M, AVCOL_RANGE_JPEG); }},
      {t::kAnamorphicMkv.name, MakeAnamorphicMkv},
      // ---- positions and clocks
      {t::kVorbisOgg.name,
       [](const path& d) {
         SoundOnly(d, t::kVorbisOgg, "ogg",
                   {"libvorbis", t::kVorbisOgg.sound.sample_rate, t::kVorbisOgg.sound.channels,
                    AV_SAMPLE_FMT_NONE, 128000});
       }},
      {t::kTheoraVorbisOgg.name,
       [](const path& d) {
         // Written out in full because VideoClip has no sound and SoundOnly has no pictures.
         const t::MediaFacts& f = t::kTheoraVorbisOgg;
         MediaWriter w(d / f.name, "ogg");
         VideoSettings video = Builtin("libtheora", f);
         video.qscale = 8;
         const int v = w.AddVideo(video);
         const int a = w.AddAudio({"libvorbis", f.sound.sample_rate, f.sound.channels, AV_SAMPLE_FMT_NONE, 128000});
         w.Begin();
         WriteTimeline(w, {{v, f.video.frames, f.video.fps}}, {StandardSound(a, f)});
         w.Finish();
       }},
      {t::kH264Hd1080.name,
       [](const path& d) { VideoClip(d, t::kH264Hd1080, "mp4", X264Clip(t::kH264Hd1080)); }},
      // Sound that ends between codec frames, and sound in two levels.
      {t::kTailAacM4a.name, [](const path& d) { MakeTailSound(d, t::kTailAacM4a, "mp4", Aac(t::kTailAacM4a.sound)); }},
      {t::kTailOpusOgg.name,
       [](const path& d) {
         // The Opus encoder takes only 48, 24, 16, 12 or 8 kHz, so the rate in the facts must be
         // one of these.
         MakeTailSound(d, t::kTailOpusOgg, "ogg",
                       {"libopus", t::kTailOpusOgg.sound.sample_rate, t::kTailOpusOgg.sound.channels,
                        AV_SAMPLE_FMT_NONE, 128000});
       }},
      {t::kTailFlac.name, [](const path& d) { MakeTailSound(d, t::kTailFlac, "flac", Pcm("flac", t::kTailFlac)); }},
      {t::kStepsFlac.name, MakeStepsFlac},
      {t::kIrregularKeysWebm.name, MakeIrregularKeysWebm},
      {t::kIrregularKeysCutWebm, MakeIrregularKeysCutWebm},
      // ---- text subtitles
      {t::kSrtMkv.media.name,
       [](const path& d) { MakeTextClip(d, t::kSrtMkv, "matroska", Builtin("mpeg4", t::kSrtMkv.media), true); }},
      {t::kMovTextMp4.media.name,
       [](const path& d) { MakeTextClip(d, t::kMovTextMp4, "mp4", Builtin("mpeg4", t::kMovTextMp4.media), false); }},
      {t::kWebVttWebm.media.name,
       [](const path& d) { MakeTextClip(d, t::kWebVttWebm, "webm", Vpx("libvpx", t::kWebVttWebm.media), false); }},
      {t::kUtf8Srt, [](const path& d) { WriteBytes(d / t::kUtf8Srt, SubRipFile(t::kTextSubAccentedText)); }},
      {t::kLatin1Srt,
       [](const path& d) { WriteBytes(d / t::kLatin1Srt, ToLatin1(SubRipFile(t::kTextSubAccentedText))); }},
      {t::kStyledAss,
       [](const path& d) {
         const t::SubtitleEventFacts& e = t::kTextSubEvents[0];
         // Joined by hand, without an encoder. Unlike the line in WriteTextEvent, a line in a file
         // starts with "Dialogue:" and the layer, has its times next, and carries no read order.
         // The Red style it names is defined in the header put in front.
         WriteBytes(d / t::kStyledAss, std::string(kTextSubHeader) + "Dialogue: 0," + AssTime(e.start) + "," +
                                           AssTime(e.end) + ",Red,,0,0,0,," + t::kStyledAssText + "\r\n");
       }},
  };
  return recipes;
}

namespace {

// As an x264 encode with common settings leaves a file: High profile, bf=3, a key picture every
// `keyframe_interval` pictures and none at scene cuts, `kbps` on average, moov at the end (the mp4
// writer's default).
void MakeX264StyleClip(const path& d, const t::MediaFacts& f, int kbps) {
  // No movflags are set here, unlike in MakeH264AacClip; that is what leaves the index behind the
  // media data.
  MediaWriter w(d / f.name, "mp4");
  VideoSettings video{"libx264", f.video.width, f.video.height, f.video.fps, f.video.keyframe_interval};
  video.max_b_frames = 3;
  // The rate is passed as text with a suffix, so 5000 becomes "5000k", or five million bits a
  // second. An average rate takes the place of the fixed quality used by X264, and macroblock-tree
  // rate control is left at the encoder's default.
  video.options = {{"preset", "veryfast"},
                   {"profile", "high"},
                   {"b", std::to_string(kbps) + "k"},
                   {"x264-params", "keyint=" + std::to_string(f.video.keyframe_interval) + ":scenecut=0:bframes=3"}};
  const int v = w.AddVideo(video);
  const int a = w.AddAudio(Aac(f.sound));
  w.Begin();
  WriteTimeline(w, {{v, f.video.frames, f.video.fps}}, {StandardSound(a, f)});
  w.Finish();
}

}  // namespace

// A list apart from Catalogue, so a caller that wants only the ordinary files does not have to
// make these. It is built on first use in the same way.
const std::vector<Recipe>& BenchCatalogue() {
  static const std::vector<Recipe> recipes = {
      {t::kBench1080p30.name, [](const path& d) { MakeH264AacClip(d, t::kBench1080p30); }},
      {t::kBench720p25.name, [](const path& d) { MakeH264AacClip(d, t::kBench720p25); }},
      // x264-style clips (exact seeks, the start and CPU rows of the bench), at the rates such files
      // are commonly made at.
      {t::kBenchX264Style1080p30.name,
       [](const path& d) { MakeX264StyleClip(d, t::kBenchX264Style1080p30, 5000); }},
      {t::kBenchX264Style720p25.name, [](const path& d) { MakeX264StyleClip(d, t::kBenchX264Style720p25, 2500); }},
  };
  return recipes;
}

}  // namespace vantor::make_media
