// Generated test media: file names and the facts each file was made with.
//
// The generator (tools/make_media) draws its pictures and sounds from these same constants, so a test
// that compares a decoded result against them compares against what was actually written. This header
// therefore stays free of GoogleTest and of FFmpeg: the build tool includes it too.
//
// Picture content of every generated video and still:
//
//   row 0 .. kCounterBarHeight-1   16 blocks of kCounterBlockWidth pixels, most significant bit on the
//                                  left, white = 1, black = 0: the frame index (0 for the first frame)
//   the rest of the picture        one solid colour, kSegmentColours[(frame / fps) % 4]
//
// Sound content: one sine per channel at kSineAmplitude of full scale, frequency SineFrequency().
#pragma once

#include <cstdint>
#include <string>

namespace vantor::test {

// Full path of a generated file. Fails the current test (non-fatally) with a clear message when the
// file is missing, and still returns the path so the caller's own checks report the consequence.
std::string MediaPath(const std::string& name);

struct Rgb {
  uint8_t r, g, b;
};

// ---- picture content ----------------------------------------------------------------------------

inline constexpr int kCounterBits = 16;
inline constexpr int kCounterBlockWidth = 10;
inline constexpr int kCounterBarHeight = 16;
// Narrowest picture that carries the whole counter.
inline constexpr int kCounterWidth = kCounterBits * kCounterBlockWidth;

inline constexpr int kSegmentCount = 4;
inline constexpr Rgb kSegmentColours[kSegmentCount] = {
    {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// Colour below the counter bars of frame `frame_index` of a video running at `fps`.
constexpr Rgb SegmentColour(int frame_index, int fps) {
  return kSegmentColours[(frame_index / fps) % kSegmentCount];
}

// Reads the counter back from an RGB24 picture (`width` pixels wide, rows `linesize` bytes apart).
// Returns -1 when the picture is narrower than kCounterWidth or a block is neither clearly black nor
// clearly white (no counter there, or one destroyed by scaling or compression).
int ReadFrameCounter(const uint8_t* rgb24, int linesize, int width);
// The same on an 8-bit luma plane (limited or full range).
int ReadFrameCounterLuma(const uint8_t* luma, int linesize, int width);

// ---- sound content ------------------------------------------------------------------------------

inline constexpr double kSineAmplitude = 0.5;  // of full scale

// Mono: 440 Hz. Stereo: 440 Hz left, 880 Hz right. More channels: channel k at 300 + 100 k Hz.
constexpr double SineFrequency(int channels, int channel) {
  if (channels == 1) return 440.0;
  if (channels == 2) return channel == 0 ? 440.0 : 880.0;
  return 300.0 + 100.0 * channel;
}

// ---- per-file facts -----------------------------------------------------------------------------
// Codec names are FFmpeg's codec names (avcodec_get_name); sample formats are the decoder's output
// format (av_get_sample_fmt_name). A codec of nullptr means the file has no such stream.

struct VideoFacts {
  const char* codec = nullptr;
  int width = 0;
  int height = 0;
  int fps = 0;
  int frames = 0;
  int keyframe_interval = 0;  // frames from one keyframe to the next; 1 for intra-only codecs
};

struct SoundFacts {
  const char* codec = nullptr;
  int sample_rate = 0;
  int channels = 0;
  const char* sample_format = nullptr;
};

struct MediaFacts {
  const char* name;
  double duration;  // seconds
  VideoFacts video;
  SoundFacts sound;
};

// H.264 + AAC in MP4, moov at the front. Fixed keyframes every 12 frames (no scene-cut keyframes),
// B-frames on, so decode order differs from display order.
inline constexpr MediaFacts kH264AacMp4{
    "h264_aac.mp4", 4.0, {"h264", 320, 240, 25, 100, 12}, {"aac", 48000, 2, "fltp"}};

// MPEG-4 part 2 + MP2 in AVI.
inline constexpr MediaFacts kMpeg4Mp2Avi{
    "mpeg4_mp2.avi", 4.0, {"mpeg4", 320, 240, 25, 100, 12}, {"mp2", 48000, 2, "s16p"}};

// Matroska with tags, two chapters and two audio streams (both FLAC). The video is stream 0, the
// first audio (stereo, 440/880 Hz, language "eng") stream 1, the second (mono, kTaggedMkvSecondSine
// Hz, language "fre") stream 2.
inline constexpr MediaFacts kTaggedMkv{
    "tagged.mkv", 4.0, {"mpeg4", 320, 240, 25, 100, 12}, {"flac", 48000, 2, "s16"}};
inline constexpr const char* kTaggedMkvTitle = "Vantor Test Clip";
inline constexpr const char* kTaggedMkvArtist = "Vantor Fixtures";
inline constexpr SoundFacts kTaggedMkvSecondSound{"flac", 44100, 1, "s16"};
inline constexpr double kTaggedMkvSecondSine = 1000.0;
struct ChapterFacts {
  double start, end;  // seconds
  const char* title;
};
inline constexpr ChapterFacts kTaggedMkvChapters[2] = {{0.0, 2.0, "Opening"}, {2.0, 4.0, "Closing"}};

// MPEG-TS with one program (service) carrying MPEG-2 video and MP2 sound.
inline constexpr MediaFacts kProgramTs{
    "program.ts", 3.0, {"mpeg2video", 320, 240, 25, 75, 12}, {"mp2", 48000, 2, "s16p"}};
inline constexpr int kProgramTsServiceId = 0x0101;
inline constexpr const char* kProgramTsServiceName = "Vantor Service";
inline constexpr const char* kProgramTsServiceProvider = "Vantor";

// Sound-only files.
inline constexpr MediaFacts kMono8kWav{"mono_8k.wav", 2.0, {}, {"pcm_s16le", 8000, 1, "s16"}};
inline constexpr MediaFacts kStereo48kWav{"stereo_48k.wav", 2.0, {}, {"pcm_f32le", 48000, 2, "flt"}};
inline constexpr MediaFacts kStereo44kWav{"stereo_44k.wav", 2.0, {}, {"pcm_s16le", 44100, 2, "s16"}};
inline constexpr MediaFacts kStereoMp3{"stereo.mp3", 3.0, {}, {"mp3", 44100, 2, "fltp"}};
// Six channels, channel k at 300 + 100 k Hz (300 .. 800 Hz), default six-channel layout.
inline constexpr MediaFacts kSixChannelFlac{"six_channel_48k.flac", 2.0, {}, {"flac", 48000, 6, "s16"}};
// AAC decodes to float planar.
inline constexpr MediaFacts kFloatPlanarM4a{"float_planar_48k.m4a", 3.0, {}, {"aac", 48000, 2, "fltp"}};
// MPEG-1 Layer II frames in MPEG-TS that switch from the first to the second rate at
// kRateChangeTsSwitch seconds; the stream parameters report the first rate, the decoder the new one
// after the switch. The TS demuxer names MPEG-1 audio of a sound-only stream "mp3" (its decoder
// handles Layer II as well), hence the codec and float planar output here.
inline constexpr MediaFacts kRateChangeTs{"rate_change.ts", 4.0, {}, {"mp3", 48000, 2, "fltp"}};
inline constexpr int kRateChangeTsSecondRate = 32000;
inline constexpr double kRateChangeTsSwitch = 2.0;

// Stills: one picture of kStillColour with the counter set to kStillCounter.
inline constexpr MediaFacts kStillPng{"still.png", 0.0, {"png", 320, 240, 0, 1, 1}, {}};
inline constexpr MediaFacts kStillJpeg{"still.jpg", 0.0, {"mjpeg", 320, 240, 0, 1, 1}, {}};
inline constexpr Rgb kStillColour{0, 255, 0};
inline constexpr int kStillCounter = 1234;

// Odd picture size (MJPEG, every frame a keyframe), no sound.
inline constexpr MediaFacts kOddSizeMkv{"odd_641x481.mkv", 2.0, {"mjpeg", 641, 481, 25, 50, 1}, {}};

// H.264 in MPEG-TS whose picture size changes at frame kSizeChangeTsSwitchFrame (the encoder is
// restarted there, so that frame is a keyframe); the counter keeps counting across the change.
inline constexpr MediaFacts kSizeChangeTs{"size_change.ts", 4.0, {"h264", 320, 240, 25, 100, 12}, {}};
inline constexpr int kSizeChangeTsSwitchFrame = 50;
inline constexpr int kSizeChangeTsSecondWidth = 240;
inline constexpr int kSizeChangeTsSecondHeight = 176;

// Video without sound.
inline constexpr MediaFacts kVideoOnlyMp4{"video_only.mp4", 3.0, {"mpeg4", 320, 240, 25, 75, 12}, {}};

// H.264 in MP4 with the display matrix of a "rotate=90" file: the picture is to be turned 90 degrees
// clockwise on display. av_display_rotation_get on the stream's matrix gives -90 (it measures
// counter-clockwise). The coded picture is 320 x 240.
inline constexpr MediaFacts kRotatedMp4{"rotated_90.mp4", 2.0, {"h264", 320, 240, 25, 50, 12}, {}};
inline constexpr int kRotatedMp4ClockwiseDegrees = 90;

// A phone's clip: H.264 640 x 360 in MP4, turned 90 degrees clockwise by the stream's display matrix
// (like kRotatedMp4, no "rotate" tag), so that it shows 360 x 640: a width of whole runs of 8 pixels
// but not of 16, which the scaler's vector code wrote past.
inline constexpr MediaFacts kRotatedPhoneMp4{"rotated_90_640x360.mp4", 2.0, {"h264", 640, 360, 25, 50, 25}, {}};

// Video + DVD bitmap subtitles in Matroska: stream 0 video, stream 1 subtitles. Each event is one
// opaque white box with a black border at kSubtitleBox (in a 320 x 240 frame).
inline constexpr MediaFacts kSubtitlesMkv{"subtitles.mkv", 4.0, {"mpeg4", 320, 240, 25, 100, 12}, {}};
inline constexpr const char* kSubtitleCodec = "dvd_subtitle";
struct SubtitleEventFacts {
  double start, end;  // seconds
};
// Packet times and durations are exact; the display time inside each bitmap is kept in ticks of
// 1024/90000 s, so a decoder reports an end_display_time of 989 ms for the 1 s events.
inline constexpr SubtitleEventFacts kSubtitleEvents[2] = {{1.0, 2.0}, {2.5, 3.5}};
inline constexpr double kSubtitleDisplayTolerance = 0.012;  // seconds
struct BoxFacts {
  int x, y, w, h;
};
inline constexpr BoxFacts kSubtitleBox{100, 200, 120, 24};

// ---- frame-exact table: one clip per container and coding pattern ------------------------------
// Every picture carries its frame number in the counter bar. A clip's pictures are frames 0 ..
// frames-1 unless said otherwise; keyframe_interval is the encoder's GOP.

// H.264 with B-frames in Matroska (millisecond time base).
inline constexpr MediaFacts kH264Mkv{"h264_bframes.mkv", 4.0, {"h264", 320, 240, 25, 100, 12}, {}};
// H.264 with B-frames and MP2 sound in MPEG-TS, the time line starting one hour in.
inline constexpr MediaFacts kH264OffsetTs{
    "h264_offset.ts", 4.0, {"h264", 320, 240, 25, 100, 12}, {"mp2", 48000, 2, "s16p"}};
inline constexpr double kH264OffsetTsStart = 3600.0;  // seconds
// MPEG-2 with B-frames in an MPEG program stream; MPEG-2 GOPs are open (B-frames at the start of a
// GOP refer back into the previous one).
inline constexpr MediaFacts kMpeg2Ps{"mpeg2.mpg", 4.0, {"mpeg2video", 320, 240, 25, 100, 12}, {}};
// Theora in Ogg.
inline constexpr MediaFacts kTheoraOgg{"theora.ogv", 4.0, {"theora", 320, 240, 25, 100, 12}, {}};
// VP8 and VP9 in WebM at 15 fps: the millisecond time base rounds the picture times (0, 67, 133 ms).
inline constexpr MediaFacts kVp8Webm{"vp8_15fps.webm", 4.0, {"vp8", 320, 240, 15, 60, 12}, {}};
inline constexpr MediaFacts kVp9Webm{"vp9_15fps.webm", 4.0, {"vp9", 320, 240, 15, 60, 12}, {}};
// Variable frame rate (H.264 in Matroska): frame i lasts kVfrDurationsMs[i % 3] milliseconds.
inline constexpr MediaFacts kVfrMkv{"vfr.mkv", 4.8, {"h264", 320, 240, 25, 90, 12}, {}};
inline constexpr int kVfrDurationsMs[3] = {40, 40, 80};
// H.264 with open GOPs (key frames that are not IDR pictures, B-frames before them in display
// order that refer back into the previous GOP) in Matroska.
inline constexpr MediaFacts kOpenGopMkv{"open_gop.mkv", 4.0, {"h264", 320, 240, 25, 100, 12}, {}};
// H.264 in Matroska whose first kNoKeyStartDropped packets (in decoding order) were cut away: the file
// starts with pictures that cannot be decoded; the first picture is frame kNoKeyStartFirstFrame.
inline constexpr MediaFacts kNoKeyStartMkv{"no_key_start.mkv", 4.0, {"h264", 320, 240, 25, 100, 12}, {}};
inline constexpr int kNoKeyStartDropped = 3;
inline constexpr int kNoKeyStartFirstFrame = 12;
// HD H.264 tagged and encoded as BT.709, limited range.
inline constexpr MediaFacts kBt709Mp4{"bt709_720p.mp4", 1.0, {"h264", 1280, 720, 25, 25, 12}, {}};
// H.264 4:2:0 tagged and encoded as full range (as phones record), BT.601 matrix.
inline constexpr MediaFacts kFullRangeMkv{"full_range.mkv", 1.0, {"h264", 320, 240, 25, 25, 12}, {}};
// Non-square pixels: 480 x 360 coded with a sample aspect ratio of 4:3, shown as 640 x 360 (16:9).
inline constexpr MediaFacts kAnamorphicMkv{"anamorphic_4x3sar.mkv", 1.0, {"mpeg4", 480, 360, 25, 25, 12}, {}};
inline constexpr int kAnamorphicSarNum = 4;
inline constexpr int kAnamorphicSarDen = 3;
// 1080p30 H.264 for the extraction benchmark.
inline constexpr MediaFacts kH264Hd1080{"h264_1080p30.mp4", 3.0, {"h264", 1920, 1080, 30, 90, 30}, {}};

// H.264 + AAC clips of the playback benchmark (bench/playback.sh), 10 s each. They take a while to
// encode, so only the bench_media target makes them, not every build's test media.
inline constexpr MediaFacts kBench1080p30{
    "bench_1080p30.mp4", 10.0, {"h264", 1920, 1080, 30, 300, 30}, {"aac", 48000, 2, "fltp"}};
inline constexpr MediaFacts kBench720p25{
    "bench_720p25.mp4", 10.0, {"h264", 1280, 720, 25, 250, 25}, {"aac", 48000, 2, "fltp"}};
// As an x264 encode with common settings leaves a file: High profile, 3 B-frames, a key picture every
// 2 s and none at scene cuts, the index (moov) at the end; AAC 48 kHz stereo. Made by bench_media only.
inline constexpr MediaFacts kBenchX264Style1080p30{
    "bench_x264_1080p30.mp4", 10.0, {"h264", 1920, 1080, 30, 300, 60}, {"aac", 48000, 2, "fltp"}};
// The same at 720p25 (a key picture every 50).
inline constexpr MediaFacts kBenchX264Style720p25{
    "bench_x264_720p25.mp4", 10.0, {"h264", 1280, 720, 25, 250, 50}, {"aac", 48000, 2, "fltp"}};

// ---- positions and clocks ----------------------------------------------------------------------
// Vorbis in Ogg, 44.1 kHz stereo, 10 s: Ogg stamps its pages with the sample count at their end, and
// the demultiplexer works each packet's time back from there.
inline constexpr MediaFacts kVorbisOgg{"vorbis_44k.ogg", 10.0, {}, {"vorbis", 44100, 2, "fltp"}};
// Theora and Vorbis in Ogg, the pair other tools write into .ogv files.
inline constexpr MediaFacts kTheoraVorbisOgg{
    "theora_vorbis.ogv", 6.0, {"theora", 320, 240, 25, 150, 12}, {"vorbis", 44100, 2, "fltp"}};

// ---- sound that ends between codec frames: output length and audio clock of the sound chain -----
// Stereo 48 kHz, the standard sines, kTailSoundSamples long: not a whole number of frames of any of
// the three codecs (AAC 1024, Opus 960, FLAC 4608), so the stream ends inside a frame.
inline constexpr int kTailSoundSamples = 49392;  // 1.029 s
inline constexpr MediaFacts kTailAacM4a{"tail_aac.m4a", 1.029, {}, {"aac", 48000, 2, "fltp"}};
inline constexpr MediaFacts kTailOpusOgg{"tail_opus.ogg", 1.029, {}, {"opus", 48000, 2, "fltp"}};
inline constexpr MediaFacts kTailFlac{"tail.flac", 1.029, {}, {"flac", 48000, 2, "s16"}};
// Stereo 48 kHz FLAC, the standard sines at kSineAmplitude for the first kStepsLoudSeconds, then at
// kStepsQuietAmplitude: which part a piece of sound came from shows in its level.
inline constexpr MediaFacts kStepsFlac{"steps.flac", 2.0, {}, {"flac", 48000, 2, "s16"}};
inline constexpr double kStepsLoudSeconds = 1.0;
inline constexpr double kStepsQuietAmplitude = 0.125;

// Bad inputs.
// The first half (in bytes, rounded down) of kH264AacMp4: the header is whole, the data stops.
inline constexpr const char* kTruncatedMp4 = "truncated.mp4";
inline constexpr const char* kTruncatedMp4Source = kH264AacMp4.name;
inline constexpr const char* kEmptyMp4 = "empty.mp4";     // zero bytes
inline constexpr const char* kTextMp4 = "not_media.mp4";  // plain text under a media name
inline constexpr const char* kTextMp4Content = "This is a plain text file, not a media file.\n";

// ---- key pictures at irregular times (the tools' seeks back to a key picture) ------------------
// VP8 in WebM at 15 fps whose only key pictures are frames 0, 15, 49 and 109: 0, 1.000, 3.267 and
// 7.267 s (the millisecond time base rounds them); every other picture is coded from the one before.
inline constexpr MediaFacts kIrregularKeysWebm{"vp8_irregular_keys.webm", 10.0, {"vp8", 320, 240, 15, 150, 0}, {}};
inline constexpr int kIrregularKeyFrames[4] = {0, 15, 49, 109};
// Its first 40 % (in bytes, rounded down): the header still declares 10 s, the pictures stop near 4 s.
inline constexpr const char* kIrregularKeysCutWebm = "vp8_irregular_keys_cut.webm";

// ---- text subtitles (libass) -------------------------------------------------------------------
// Video clips with text subtitle streams, each event one line of kTextSubText at the bottom centre
// in the codec's usual style (white, outlined) during kTextSubEvents. The pictures are the standard
// ones (solid colours below the counter), so the text shows against a plain background.
struct TextClipFacts {
  MediaFacts media;
  const char* subtitle_codec;
  int subtitle_stream;  // the text stream's index
};
inline constexpr SubtitleEventFacts kTextSubEvents[2] = {{1.0, 2.0}, {2.6, 3.4}};
inline constexpr const char* kTextSubText = "Vantor subtitles";
// SubRip in Matroska (stream 1) and a second, ASS stream (stream 2) with one styled event,
// kStyledAssEvent: kStyledAssText in pure red (no outline, no shadow) at the top, below the counter.
inline constexpr TextClipFacts kSrtMkv{{"text_srt.mkv", 4.0, {"mpeg4", 320, 240, 25, 100, 12}, {}}, "subrip", 1};
inline constexpr SubtitleEventFacts kStyledAssEvent{1.2, 1.9};
inline constexpr const char* kStyledAssText = "RED";
inline constexpr Rgb kStyledAssColour{255, 0, 0};
inline constexpr int kStyledAssStream = 2;
// MP4 timed text in MP4, WebVTT in WebM (VP8 at 15 fps).
inline constexpr TextClipFacts kMovTextMp4{{"text_mov.mp4", 4.0, {"mpeg4", 320, 240, 25, 100, 12}, {}}, "mov_text", 1};
inline constexpr TextClipFacts kWebVttWebm{{"text_webvtt.webm", 4.0, {"vp8", 320, 240, 15, 60, 12}, {}}, "webvtt", 1};
// Subtitle files for kVideoOnlyMp4 (3 s): kTextSubEvents' first event as SubRip in UTF-8 and in
// Latin-1 (the same text, kTextSubAccentedText, with its accented letters), and as ASS with the red
// top style of kStyledAssEvent.
inline constexpr const char* kTextSubAccentedText = "Caf\u00e9 cr\u00e8me";
inline constexpr const char* kUtf8Srt = "subs_utf8.srt";
inline constexpr const char* kLatin1Srt = "subs_latin1.srt";
inline constexpr const char* kStyledAss = "subs_styled.ass";

}  // namespace vantor::test
