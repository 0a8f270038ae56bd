// Media information of the decoder component, on small files written by the test itself through the
// media libraries (see support/small_media.h).
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoder/custom_decoder.h"
#include "decoder/file_info_text.h"
#include "loader/av_api.h"
#include "loader/ff_loader.h"
#include "platform/exception.h"
#include "support/error_texts.h"
#include "support/log_capture.h"
#include "support/logger.h"
#include "support/media.h"
#include "support/small_media.h"
#include "support/temp_dir.h"
#include "support/text_utils.h"
#include "support/wide_path_io.h"
#include "support/wide_path_protocol.h"

namespace vantor {
namespace {

using test::SmallMediaSpec;

using test::LogCapture;

// Cuts text at each CR LF and drops the terminators: "a\r\nb\r\n" gives {"a", "b"}, and empty text
// gives no lines. A tail without CR LF is recorded as a failure and left out, and the break keeps
// npos from being used as an offset.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find("\r\n", pos);
    EXPECT_NE(end, std::string::npos) << "every line ends with CR LF";
    if (end == std::string::npos) break;
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// rfind with position 0 can only match at the start of a line, so this tests a prefix without
// searching the whole line. The first match wins. The -1 for no match lets callers check presence
// and order with a single ASSERT_GT before they use the result as an index.
int IndexOf(const std::vector<std::string>& lines, const std::string& prefix) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0) return int(i);
  return -1;
}

// Asks the file system, not the media libraries, so FileSize is compared with an independent
// value. Gives -1 when stat fails.
std::int64_t DiskSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The three clips are written once for the whole suite and then only read, so tests that need
// extra files add them to the same directory under other names. Tests that unload libraries must
// load them again, since the suite shares FFLoader too.
class DecoderInfoTest : public ::testing::Test {
protected:
  // The order matters: the clips are written through the media libraries, so these are loaded
  // first, and Path needs dir_ to exist. An ASSERT that fails here leaves the later clips
  // unwritten.
  static void SetUpTestSuite() {
    ASSERT_TRUE(FFLoader->Load(DecoderLibraries)) << FFLoader->LastErrMsg();
    dir_ = new test::TempDir;
    // Each entry of audio_languages yields one audio stream, so this clip has streams 0 (video), 1
    // (eng) and 2 (fre). The tags are picked for their edge cases: a comment with a line end
    // inside and a track that is not a plain number. Chapter times are in milliseconds; 200 later
    // shows as 0.200000.
    SmallMediaSpec mkv;
    mkv.format = "matroska";
    mkv.audio_languages = {"eng", "fre"};
    mkv.metadata = {{"title", "Small title"}, {"comment", "a\r\nb"}, {"year", "2021"}, {"track", "3/12"}};
    mkv.chapters = {{0, 200, "Intro"}, {200, 400, "Outro"}};
    ASSERT_EQ(test::WriteSmallMedia(Path("av.mkv"), mkv), "");

    SmallMediaSpec ts;
    ts.format = "mpegts";
    ts.audio_codec = "mp2";
    ts.audio_languages = {"eng"};
    ASSERT_EQ(test::WriteSmallMedia(Path("av.ts"), ts), "");

    SmallMediaSpec wav;
    wav.format = "wav";
    // Without a video codec the clip is audio only. The single empty language still asks for one
    // audio stream, which then carries no language.
    wav.video_codec.clear();
    wav.audio_languages = {""};
    wav.sample_rate = 8000;
    wav.channels = 1;
    wav.audio_seconds = 0.5;
    ASSERT_EQ(test::WriteSmallMedia(Path("tone.wav"), wav), "");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Path(const std::string& name) { return dir_->file(name); }

  static test::TempDir* dir_;
};
test::TempDir* DecoderInfoTest::dir_ = nullptr;

TEST_F(DecoderInfoTest, FreshDecoderHasNoFileAndAccessorsReportIt) {
  // Captures what the component logs while this object lives; the loop below clears it before each
  // call so that it sees the lines of that call alone.
  LogCapture log;
  TCustomDecoder d;
  EXPECT_EQ(d.FileSize(), -1);
  EXPECT_EQ(d.StreamCount(), -1);
  EXPECT_EQ(d.ProgramCount(), -1);
  EXPECT_EQ(d.AudioStreamCount(), -1);
  EXPECT_EQ(d.FirstAudioStreamIndex(), -1);
  EXPECT_EQ(d.FirstVideoStreamIndex(), -1);
  EXPECT_EQ(d.FirstSubtitleStreamIndex(), -1);
  EXPECT_EQ(d.FileHandle(), nullptr);

  // These accessors must also leave an error text and one warning. Each entry holds its own check
  // of the empty result, and the name goes into the trace so that a failure tells which accessor
  // it was.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
    {"FileName", [&] { EXPECT_EQ(d.FileName(), ""); }},
    {"FormatName", [&] { EXPECT_EQ(d.FormatName(), ""); }},
    {"FileInfoText", [&] { EXPECT_EQ(d.FileInfoText(), ""); }},
    {"FileStreamInfo", [&] {
       const TFileStreamInfo fi = d.FileStreamInfo();
       EXPECT_EQ(fi.StartTime, kNoPtsValue);
       EXPECT_EQ(fi.Duration, -1);
       EXPECT_EQ(fi.Year, -1);
     }},
    {"AudioStreamInfos", [&] { EXPECT_EQ(d.AudioStreamInfos(0).SampleRate, -1); }},
    {"Programs", [&] { EXPECT_EQ(d.Programs(0).id, -1); }},
    {"IsVideoStream", [&] { EXPECT_FALSE(d.IsVideoStream(0)); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    log.clear();
    d.SetFileHandle(nullptr);  // the same (no) context: nothing happens
    call();
    EXPECT_EQ(d.LastErrMsg(), "file not loaded.");
    // Exactly one line: the accessor may not warn twice, for example through a nested accessor.
    // ASSERT is needed because the next lines index the list.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, llWarning);
    // The sender is the decoder's own address, which lets a log reader tell several decoders
    // apart.
    EXPECT_EQ(log.lines()[0].sender, &d);
  }
}

TEST_F(DecoderInfoTest, MatroskaWithVideoAndTwoAudioStreams) {
  // The expected values below follow from the spec in SetUpTestSuite, and from the defaults of
  // SmallMediaSpec where that spec sets nothing, such as the 64x48 picture.
  TCustomDecoder d;
  ASSERT_TRUE(d.LoadFile(Path("av.mkv"))) << d.LastErrMsg();
  EXPECT_EQ(d.FileName(), Path("av.mkv"));
  EXPECT_EQ(d.FormatName(), "matroska,webm");
  EXPECT_EQ(d.FormatLongName(), "Matroska / WebM");
  EXPECT_EQ(d.FileSize(), DiskSize(Path("av.mkv")));
  EXPECT_EQ(d.StreamCount(), 3);
  EXPECT_EQ(d.ProgramCount(), 0);
  EXPECT_EQ(d.VideoStreamCount(), 1);
  EXPECT_EQ(d.AudioStreamCount(), 2);
  EXPECT_EQ(d.SubtitleStreamCount(), 0);
  // Stream indexes count over all kinds together, so with the video at 0 the first audio stream is
  // 1. A kind that is absent gives -1.
  EXPECT_EQ(d.FirstVideoStreamIndex(), 0);
  EXPECT_EQ(d.FirstAudioStreamIndex(), 1);
  EXPECT_EQ(d.FirstSubtitleStreamIndex(), -1);
  EXPECT_TRUE(d.IsVideoStream(0));
  EXPECT_TRUE(d.IsAudioStream(2));
  EXPECT_FALSE(d.IsSubtitleStream(1));

  const TVideoStreamInfo v = d.FirstVideoStreamInfo();
  EXPECT_EQ(v.Width, 64);
  EXPECT_EQ(v.Height, 48);
  EXPECT_EQ(v.PixFmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(v.FrameRate.num, 25);
  EXPECT_EQ(v.FrameRate.den, 1);
  // CodecName is the short name followed by a description in parentheses. Only the part up to the
  // parenthesis is compared, so the description may differ between library builds.
  EXPECT_EQ(v.CodecName.rfind("mpeg4(", 0), 0u) << v.CodecName;
  EXPECT_EQ(v.StartTime, 0);
  EXPECT_EQ(v.StartTimeScaled, 0);
  // Matroska keeps no per-stream duration; the file's duration covers the longest stream.
  const TFileStreamInfo f = d.FileStreamInfo();
  // Duration is in microseconds: 0.4 s is 400000. The 10 percent margin allows for streams that
  // end on whole frames and not exactly at 0.4 s.
  EXPECT_NEAR(double(f.Duration), 400000.0, 40000.0);
  EXPECT_EQ(f.Title, "Small title");
  EXPECT_EQ(f.Comment, "a\r\nb");
  EXPECT_EQ(f.Year, 2021);
  EXPECT_EQ(f.Track, 0) << "\"3/12\" is not a plain number";
  EXPECT_EQ(f.StartTime, 0);
  EXPECT_GT(f.BitRate, 0);

  const char* languages[] = {"eng", "fre"};
  // Audio sits at stream indexes 1 and 2, hence languages[i - 1].
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    const TAudioStreamInfo a = d.AudioStreamInfos(i);
    EXPECT_EQ(a.Language, languages[i - 1]);
    EXPECT_EQ(a.Channels, 2);
    EXPECT_EQ(a.SampleRate, 44100);
    EXPECT_EQ(a.SampleFormat, AV_SAMPLE_FMT_S16);
    EXPECT_EQ(a.CodecName.rfind("pcm_s16le(", 0), 0u) << a.CodecName;
  }
  EXPECT_EQ(d.FirstAudioStreamInfo().Language, "eng");
}

// Non-square pixels: numerator and denominator of both ratios, in both forms, and their quotients.
// Square pixels give a display ratio of width to height.
TEST_F(DecoderInfoTest, AspectRatiosOfSquareAndNonSquarePixels) {
  // sar is the shape of one pixel, dar the shape of the shown picture. The first case has pixels
  // that are not square and a 16:9 picture; the second has 1:1 pixels, where 4:3 comes from width
  // and height alone.
  struct Case {
    const test::MediaFacts* m;
    AVRational sar, dar;
  } cases[] = {
      {&test::kAnamorphicMkv, {test::kAnamorphicSarNum, test::kAnamorphicSarDen}, {16, 9}},
      {&test::kH264AacMp4, {1, 1}, {4, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m->name);
    TCustomDecoder d;
    ASSERT_TRUE(d.LoadFile(test::MediaPath(c.m->name))) << d.LastErrMsg();
    const TVideoStreamInfo v = d.FirstVideoStreamInfo();
    EXPECT_EQ(v.Width, c.m->video.width);
    EXPECT_EQ(v.Height, c.m->video.height);
    EXPECT_EQ(v.SAR.num, c.sar.num);
    EXPECT_EQ(v.SAR.den, c.sar.den);
    EXPECT_EQ(v.DAR.num, c.dar.num);
    EXPECT_EQ(v.DAR.den, c.dar.den);
    // The quotients are computed in float, as the fields are, so that both sides round the same
    // way.
    EXPECT_FLOAT_EQ(v.SampleAspectRatio, float(c.sar.num) / float(c.sar.den));
    EXPECT_FLOAT_EQ(v.DisplayAspectRatio, float(c.dar.num) / float(c.dar.den));
    // The display ratio is what the picture looks like: width times SAR over height.
    EXPECT_NEAR(v.DisplayAspectRatio, double(v.Width) * c.sar.num / c.sar.den / v.Height, 1e-4);
  }
}

TEST_F(DecoderInfoTest, WaveAndTransportStreamFacts) {
  TCustomDecoder d;
  ASSERT_TRUE(d.LoadFile(Path("tone.wav"))) << d.LastErrMsg();
  EXPECT_EQ(d.StreamCount(), 1);
  EXPECT_EQ(d.VideoStreamCount(), 0);
  EXPECT_EQ(d.FirstAudioStreamIndex(), 0);
  const TAudioStreamInfo a = d.FirstAudioStreamInfo();
  EXPECT_EQ(a.SampleRate, 8000);
  EXPECT_EQ(a.Channels, 1);
  // One channel of 16-bit samples: 8000 * 16 * 1 = 128000 bits per second.
  EXPECT_EQ(a.BitRate, 128000);
  // In samples. Half a second at 8000 Hz is 4000 samples, which takes four frames of 1024, so 4096
  // samples reach the file.
  EXPECT_EQ(a.Duration, 4096) << "whole 1024-sample frames were written";
  // The same length in microseconds: 4096 / 8000 s = 0.512 s = 512000.
  EXPECT_EQ(a.DurationScaled, 512000);
  EXPECT_EQ(d.FileSize(), DiskSize(Path("tone.wav")));

  // Loads over the open wave file without a CloseFile in between; the counts that follow must all
  // come from the new file. The second argument names the demuxer to use instead of probing.
  ASSERT_TRUE(d.LoadFile(Path("av.ts"), "mpegts")) << d.LastErrMsg();
  EXPECT_EQ(d.ForceFormat(), "mpegts");
  EXPECT_EQ(d.StreamCount(), 2);
  EXPECT_EQ(d.ProgramCount(), 1);
  const TProgramInfo p = d.Programs(0);
  EXPECT_EQ(p.id, 1);
  // ASSERT, because stream_index[0] may only be read when the program lists a stream.
  ASSERT_EQ(p.nb_stream_indexes, 2u);
  EXPECT_EQ(p.stream_index[0], 0u);
  EXPECT_EQ(d.FirstAudioStreamInfo().CodecName.rfind("mp2(", 0), 0u);
  // MPEG-TS streams start after the muxer's initial delay, on a 90 kHz clock.
  const TVideoStreamInfo v = d.FirstVideoStreamInfo();
  EXPECT_GT(v.StartTime, 0);
  // From 90 kHz ticks to microseconds the factor is 1000000 / 90000 = 100 / 9; 126000 ticks, for
  // example, become 1400000. Multiplying first keeps the integer division from losing precision.
  EXPECT_EQ(v.StartTimeScaled, v.StartTime * 100 / 9);
  // Closing must also forget the forced format, or it would apply to the next file, and bring the
  // counts and size back to -1 as in a fresh decoder.
  d.CloseFile();
  EXPECT_EQ(d.ForceFormat(), "");
  EXPECT_EQ(d.StreamCount(), -1);
  EXPECT_EQ(d.FileSize(), -1);
}

TEST_F(DecoderInfoTest, AccessorFailuresReportTheirTextAndLevel) {
  LogCapture log;
  // Three decoders stay open together, so each failure must land in the error text of the decoder
  // that was asked and name that decoder as the sender.
  TCustomDecoder mkv, wav, ts;
  ASSERT_TRUE(mkv.LoadFile(Path("av.mkv")));
  ASSERT_TRUE(wav.LoadFile(Path("tone.wav")));
  ASSERT_TRUE(ts.LoadFile(Path("av.ts")));
  struct Case {
    TCustomDecoder* d;
    std::function<bool(TCustomDecoder&)> call;  // true when the reset record came back
    const char* text;
  };
  // The texts separate several causes: an index out of range, a stream of another kind, and a file
  // with no stream of that kind. An index of -1 passed to SubtitleStreamInfos gives "no subtitle
  // stream.", while IsVideoStream(-1) calls the index itself invalid. The order counts too: the
  // last case on mkv sets the text checked after the loop.
  const Case cases[] = {
    {&mkv, [](TCustomDecoder& d) { return d.AudioStreamInfos(5).Channels == -1; }, "stream index #5 is invalid."},
    {&mkv, [](TCustomDecoder& d) { return d.VideoStreamInfos(1).Width == -1 && d.VideoStreamInfos(1).PixFmt == -1; },
     "stream #1 is not video stream."},
    {&mkv, [](TCustomDecoder& d) { return d.AudioStreamInfos(0).SampleRate == -1; }, "stream #0 is not audio stream."},
    {&mkv, [](TCustomDecoder& d) { return d.SubtitleStreamInfos(-1).SubFormat == -1; }, "no subtitle stream."},
    {&mkv, [](TCustomDecoder& d) { return d.SubtitleStreamInfos(2).CodecName.empty(); }, "stream #2 is not subtitle stream."},
    {&mkv, [](TCustomDecoder& d) { return d.Programs(0).id == -1 && d.Programs(0).discard == -16; }, "no program found."},
    {&mkv, [](TCustomDecoder& d) { return !d.IsAudioStream(3); }, "stream index #3 is invalid."},
    {&mkv, [](TCustomDecoder& d) { return !d.IsVideoStream(-1); }, "stream index #-1 is invalid."},
    {&wav, [](TCustomDecoder& d) {
       const TVideoStreamInfo v = d.FirstVideoStreamInfo();
       return v.Width == -1 && v.SampleAspectRatio == -1.0f && v.FrameRate.num == 0 && v.FrameRate.den == 1;
     }, "no video stream."},
    {&ts, [](TCustomDecoder& d) { return d.Programs(1).id == -1; }, "program index #1 is invalid."},
    {&ts, [](TCustomDecoder& d) { return d.Programs(-1).nb_stream_indexes == 0; }, "program index #-1 is invalid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    log.clear();
    EXPECT_TRUE(c.call(*c.d));
    EXPECT_EQ(c.d->LastErrMsg(), c.text);
    // At least one line and not exactly one, since a case may call an accessor twice, as the one
    // for stream #1 does. These failures are errors, while asking a decoder without a file is only
    // a warning.
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines()[0].text, c.text);
    EXPECT_EQ(log.lines()[0].level, llError);
    EXPECT_EQ(log.lines()[0].sender, c.d);
  }
  // A success does not clear the last failure text.
  EXPECT_EQ(mkv.AudioStreamInfos(1).Language, "eng");
  // This text is left from IsVideoStream(-1), the last failing call on mkv; the wav and ts cases
  // that came later went to other decoders.
  EXPECT_EQ(mkv.LastErrMsg(), "stream index #-1 is invalid.");
}

TEST_F(DecoderInfoTest, InformationTextOfMatroskaWithTagsChaptersAndTwoAudioStreams) {
  TCustomDecoder d;
  ASSERT_TRUE(d.LoadFile(Path("av.mkv")));
  const std::string text = d.FileInfoText();
  SCOPED_TRACE(text);
  const std::vector<std::string> lines = SplitLines(text);
  // Guards the fixed indexes 0 to 4 below. Positions further down are found by prefix, because the
  // number and order of tags is up to the demuxer.
  ASSERT_GE(lines.size(), 12u);
  EXPECT_EQ(lines[0], "File Name: " + Path("av.mkv"));
  EXPECT_EQ(lines[1], "Format Name: matroska,webm");
  EXPECT_EQ(lines[2], "Format Long Name: Matroska / WebM");
  EXPECT_EQ(lines[3], "File Size: " + format_size_text(DiskSize(Path("av.mkv"))));
  EXPECT_EQ(lines[4], "Metadata:");
  // Tags in the order the demuxer gives them (Matroska spells most keys in capitals); the comment is
  // split at its line end.
  const int title = IndexOf(lines, "  title           : ");
  // Index 4 is the "Metadata:" heading, so the tag must come after it. The same check stops on -1
  // before the index is used.
  ASSERT_GT(title, 4);
  EXPECT_EQ(lines[title], "  title           : Small title");
  const int comment = IndexOf(lines, "  COMMENT         : ");
  ASSERT_GT(comment, 4);
  // The CR became the trailing space and the LF ended the chunk. The rest follows on a line with a
  // blank key, padded so that its colon stands under the one above.
  EXPECT_EQ(lines[comment], "  COMMENT         : a ");
  EXPECT_EQ(lines[comment + 1], "                  : b");

  const int duration = IndexOf(lines, "Duration: ");
  ASSERT_GT(duration, comment);
  // Only the first decimal is fixed, for the same reason that the numeric duration is compared
  // with a margin.
  EXPECT_EQ(lines[duration].rfind("Duration: 00:00:00.4", 0), 0u) << lines[duration];
  EXPECT_NE(lines[duration].find(", start: 0.000000, bitrate: "), std::string::npos) << lines[duration];
  EXPECT_EQ(lines[duration].substr(lines[duration].size() - 5), " kb/s");

  // A chapter takes three lines here: its times, a metadata heading and the title. So the second
  // chapter starts at duration + 4 and its title is at duration + 6.
  ASSERT_EQ(lines[duration + 1], "Chapter #0: start 0.000000, end 0.200000");
  EXPECT_EQ(lines[duration + 2], "  Metadata:");
  EXPECT_EQ(lines[duration + 3], "    title           : Intro");
  ASSERT_EQ(lines[duration + 4], "Chapter #1: start 0.200000, end 0.400000");
  EXPECT_EQ(lines[duration + 6], "    title           : Outro");

  const int s0 = IndexOf(lines, "  Stream #0");
  const int s1 = IndexOf(lines, "  Stream #1");
  const int s2 = IndexOf(lines, "  Stream #2");
  ASSERT_GT(s0, duration);
  ASSERT_GT(s1, s0);
  ASSERT_GT(s2, s1);
  // A file without programs lists its streams directly; the "No Program" heading is for streams
  // left over when programs exist.
  EXPECT_EQ(IndexOf(lines, "No Program"), -1);
  EXPECT_EQ(IndexOf(lines, "Program "), -1);
  // 1/1000 is the stream's time base, the same fact that the end of the line shows as "1k tbn".
  EXPECT_EQ(lines[s0].rfind("  Stream #0, 1/1000: Video: mpeg4", 0), 0u) << lines[s0];
  EXPECT_NE(lines[s0].find("64x48"), std::string::npos) << lines[s0];
  // Matroska gives no average rate here, only the real base rate.
  EXPECT_NE(lines[s0].find("], 25 tbr, 1k tbn, start: 0.000000"), std::string::npos) << lines[s0];
  EXPECT_EQ(lines[s0 + 1], "  Metadata:");
  // The stream's own tag, and shorter than the file's 0.4 s, which shows that the two durations
  // come from different places.
  EXPECT_EQ(lines[s0 + 2].rfind("    DURATION        : 00:00:00.36", 0), 0u) << lines[s0 + 2];
  EXPECT_EQ(lines[s1].rfind("  Stream #1(eng), 1/1000: Audio: pcm_s16le", 0), 0u) << lines[s1];
  EXPECT_NE(lines[s1].find("44100 Hz"), std::string::npos) << lines[s1];
  EXPECT_EQ(lines[s1].find(" tbn"), std::string::npos) << "rates are for video streams only";
  EXPECT_EQ(lines[s2].rfind("  Stream #2(fre), 1/1000: Audio: pcm_s16le", 0), 0u) << lines[s2];
  // The language tag is shown in the stream line, never in the stream's metadata block.
  for (int i = s1 + 1; i < int(lines.size()); ++i) EXPECT_EQ(lines[i].find("language"), std::string::npos) << lines[i];
}

TEST_F(DecoderInfoTest, InformationTextOfPrograms) {
  TCustomDecoder d;
  ASSERT_TRUE(d.LoadFile(Path("av.ts")));
  std::vector<std::string> lines = SplitLines(d.FileInfoText());
  int program = IndexOf(lines, "Program 1 ");
  ASSERT_GT(program, 0);
  // The trailing space is expected: it separates the number from the program's name, and this
  // program has no name. Compare "Program 7 Seven" below.
  EXPECT_EQ(lines[program], "Program 1 ");
  // MPEG-TS shows stream identifiers (the PIDs).
  const int s0 = IndexOf(lines, "  Stream #0[0x100], 1/90000: Video: mpeg4");
  const int s1 = IndexOf(lines, "  Stream #1[0x101](eng), 1/90000: Audio: mp2");
  EXPECT_GT(s0, program);
  EXPECT_GT(s1, s0);
  EXPECT_EQ(IndexOf(lines, "No Program"), -1);

  // A context opened elsewhere, with a program that lists only one of the three streams.
  AVFormatContext* ic = nullptr;
  // This context belongs to the test, not to the decoder, and must be closed here with
  // close_input_file after the decoder has let go of it.
  ASSERT_EQ(open_input_file(&ic, Path("av.mkv").c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat::avformat_find_stream_info(ic, nullptr), 0);
  AVProgram* p = avformat::av_new_program(ic, 7);
  ASSERT_NE(p, nullptr);
  // Only stream 1 joins program 7, so streams 0 and 2 have to appear under "No Program".
  avformat::av_program_add_stream_index(ic, 7, 1);
  avutil::av_dict_set(&p->metadata, "name", "Seven", 0);
  avutil::av_dict_set(&p->metadata, "service_provider", "Tests", 0);
  // The decoder still has av.ts open at this point. Adopting ic replaces that file, and counts and
  // programs are then read from the given context.
  d.SetFileHandle(ic);
  EXPECT_EQ(d.FileHandle(), ic);
  EXPECT_EQ(d.StreamCount(), 3);
  EXPECT_EQ(d.ProgramCount(), 1);
  EXPECT_EQ(d.Programs(0).id, 7);
  lines = SplitLines(d.FileInfoText());
  program = IndexOf(lines, "Program 7 Seven");
  ASSERT_GT(program, 0);
  EXPECT_EQ(lines[program + 1], "  Metadata:");
  EXPECT_EQ(lines[program + 2], "    name            : Seven");
  EXPECT_EQ(lines[program + 3], "    service_provider: Tests");
  // The program's heading, "Metadata:" and its two tags fill four lines, so its first stream is at
  // program + 4.
  EXPECT_EQ(lines[program + 4].rfind("  Stream #1(eng)", 0), 0u) << lines[program + 4];
  const int none = IndexOf(lines, "No Program");
  ASSERT_GT(none, program + 4);
  EXPECT_EQ(lines[none + 1].rfind("  Stream #0, ", 0), 0u) << lines[none + 1];
  EXPECT_GT(IndexOf(lines, "  Stream #2(fre)"), none + 1);
  EXPECT_EQ(IndexOf(lines, "  Stream #1") , program + 4) << "a stream shown in a program is not repeated";

  d.SetFileHandle(ic);  // the same context again: nothing changes
  EXPECT_EQ(d.StreamCount(), 3);
  d.CloseFile();        // forgets the adopted context without closing it
  EXPECT_EQ(d.FileHandle(), nullptr);
  // Reads through the test's own pointer to show that the context outlived CloseFile.
  EXPECT_EQ(ic->nb_streams, 3u);
  ASSERT_TRUE(d.LoadFile(Path("tone.wav")));
  d.SetFileHandle(ic);  // adopting another context closes the decoder's own file
  // Two audio streams are those of ic; tone.wav, just loaded, has one.
  EXPECT_EQ(d.AudioStreamCount(), 2);
  // The decoder must drop its pointer before the context is freed on the next line, or it would be
  // left holding a dead one.
  d.SetFileHandle(nullptr);
  close_input_file(&ic);
}

TEST_F(DecoderInfoTest, LoadFileFailures) {
  const std::string truncated = Path("truncated.mkv");
  {
    std::ifstream in(Path("av.mkv"), std::ios::binary);
    // 64 bytes keep the start of the Matroska file but cut it off long before the end, so the
    // format may be recognised and reading still has to fail.
    std::string head(64, '\0');
    in.read(head.data(), std::streamsize(head.size()));
    test::WriteFile(truncated, head);
  }
  test::WriteFile(Path("empty.mp4"), "");
  test::WriteFile(Path("text.mp4"), "This is not a movie, only a few words of plain text.\n");

  struct Case {
    std::string file;
    std::string format;
    std::string expected;  // exact text, or a prefix when it ends with "*"
  };
  const Case cases[] = {
    {Path("av.mkv"), "nosuchformat", "Unknown input format: nosuchformat"},
    {Path("missing.mkv"), "", Path("missing.mkv") + ": " + error_text(AVERROR(ENOENT))},
    {Path("empty.mp4"), "", Path("empty.mp4") + ": " + error_text(AVERROR_INVALIDDATA)},
    {Path("text.mp4"), "", Path("text.mp4") + ": " + error_text(AVERROR_INVALIDDATA)},
    {truncated, "", truncated + ": *"},
    {Path("av.mkv"), "wav", Path("av.mkv") + ": " + error_text(AVERROR_INVALIDDATA)},
  };
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.format);
    TCustomDecoder d;
    // Starts from a decoder with a good file open, so the checks below prove that a failed load
    // drops the previous file and does not keep its handle or counts.
    ASSERT_TRUE(d.LoadFile(Path("tone.wav")));
    log.clear();
    EXPECT_FALSE(d.LoadFile(c.file, c.format));
    // The star is cut off and the rest compared as a prefix. The truncated file uses it, since
    // only the path in front of the error is fixed there.
    if (c.expected.back() == '*')
      EXPECT_EQ(d.LastErrMsg().rfind(c.expected.substr(0, c.expected.size() - 1), 0), 0u) << d.LastErrMsg();
    else
      EXPECT_EQ(d.LastErrMsg(), c.expected);
    EXPECT_EQ(d.FileHandle(), nullptr);
    EXPECT_EQ(d.StreamCount(), -1);
    EXPECT_EQ(d.FileSize(), -1);
    // The format passed to the failed call, such as "wav", must not stay behind and steer the next
    // load.
    EXPECT_EQ(d.ForceFormat(), "");
  }
  // Only the unknown format is also logged.
  TCustomDecoder d;
  log.clear();
  EXPECT_FALSE(d.LoadFile(Path("av.mkv"), "nosuchformat"));
  ASSERT_TRUE(log.find("Unknown input format: nosuchformat"));
  EXPECT_EQ(log.find("Unknown input format: nosuchformat")->level, llError);
}

TEST_F(DecoderInfoTest, OptionsApplyToTheNextOpenOnly) {
  LogCapture log;
  TCustomDecoder d;
  // A name that no library knows is refused at once and not stored for the next open.
  EXPECT_FALSE(d.opt_default("no_such_option_anywhere", "1"));
  // A stray word is skipped through the libraries' log; a trailing lone name gets an empty value.
  EXPECT_TRUE(d.DefaultOptions("-probesize 5000000 stray -live_start_index 1 -user_agent"));
  // The whole option string is logged as it was given, before any judgement on its parts.
  EXPECT_TRUE(log.find("ParseOptions: -probesize 5000000 stray -live_start_index 1 -user_agent"));
  log.clear();
  ASSERT_TRUE(d.LoadFile(Path("av.mkv"))) << d.LastErrMsg();
  // A demuxer option of another format is not consumed by this one.
  const auto l = log.find("Option live_start_index not found, ignored.");
  ASSERT_TRUE(l);
  // An option left over after opening is logged as an error, yet the load itself succeeds.
  EXPECT_EQ(l->level, llError);
  EXPECT_TRUE(log.find("Option user_agent not found, ignored.")) << "the lone last name was stored";
  // probesize belongs to the general format options, which every demuxer shares, so it is consumed
  // and not reported.
  EXPECT_FALSE(log.find("Option probesize not found, ignored."));
  log.clear();
  ASSERT_TRUE(d.LoadFile(Path("av.mkv")));
  EXPECT_FALSE(log.find("Option live_start_index not found, ignored.")) << "the store was reset";
  // An unknown name makes the whole call fail, while an empty string has nothing to refuse and
  // succeeds.
  EXPECT_FALSE(d.DefaultOptions("-no_such_option_anywhere 1"));
  EXPECT_TRUE(d.DefaultOptions(""));
}

TEST_F(DecoderInfoTest, InterruptCallbackAbortsAfterTheReadTimeout) {
  LogCapture log;
  TCustomDecoder d;
  ASSERT_TRUE(d.LoadFile(Path("av.mkv")));
  // A copy of the callback and its opaque pointer, taken from the open context. The test can so
  // call it directly, as the libraries do during blocking reads. Returning 0 means go on, 1 means
  // abort.
  AVIOInterruptCB cb = d.FileHandle()->interrupt_callback;
  ASSERT_EQ(cb.callback, &DecoderInterruptCallback);
  EXPECT_EQ(cb.callback(cb.opaque), 0) << "a load has just begun";
  d.SetReadTimeout(0);
  EXPECT_EQ(cb.callback(cb.opaque), 0) << "no limit";
  // A tiny limit, measured from a read that began long ago.
  d.SetReadTimeout(1);
  // Deriving from TCustomDecoder gives access to the protected FLastRead. Setting it to 0 puts the
  // last read at the very start of the clock, so the elapsed time exceeds the limit without any
  // waiting.
  struct Peek : TCustomDecoder {
    static void Age(TCustomDecoder& x) { static_cast<Peek&>(x).FLastRead = 0; }
  };
  Peek::Age(d);
  EXPECT_EQ(cb.callback(cb.opaque), 1);
  const auto l = log.find("connecting/reading timeout");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->level, llInfo);
}

TEST_F(DecoderInfoTest, LoadFileWithoutLibrariesRaises) {
  // Only the check is exercised: the loader reports a set it has not loaded.
  TCustomDecoder d;
  // Taking away one library is enough for the whole set to count as not loaded. LoadFile then
  // throws, while opt_default returns false and leaves a text.
  FFLoader->Unload(swScale);
  EXPECT_THROW(d.LoadFile(Path("av.mkv")), Exception);
  EXPECT_FALSE(d.opt_default("probesize", "1"));
  EXPECT_EQ(d.LastErrMsg(), "FFmpeg libraries not loaded.");
  // FFLoader is shared, so the tests that run after this one need the full set back.
  ASSERT_TRUE(FFLoader->Load(DecoderLibraries)) << FFLoader->LastErrMsg();
}

// The shared generated media against the facts they were made with.
// A generated clip copied under a non-ASCII name and opened in the "unicode:utf8:" form: the decoder
// opens it through the pack's own I/O and reports the same facts, size included.
TEST_F(DecoderInfoTest, WidePathFormOpensAGeneratedClip) {
  test::TempDir dir;
  const std::string path = dir.file("Grüße 日本 [clip].mp4");
  std::filesystem::copy_file(test::MediaPath(test::kH264AacMp4.name), path);
  TCustomDecoder d;
  // The prefix is part of the name given to LoadFile only; the size on disk is looked up with the
  // plain path.
  ASSERT_TRUE(d.LoadFile(std::string(kWidePathPrefix) + path)) << d.LastErrMsg();
  EXPECT_EQ(d.VideoStreamCount(), 1);
  EXPECT_EQ(d.AudioStreamCount(), 1);
  EXPECT_EQ(d.FileSize(), DiskSize(path));
  EXPECT_EQ(d.FirstVideoStreamInfo().Width, test::kH264AacMp4.video.width);
  EXPECT_NEAR(d.FileStreamInfo().Duration / 1e6, test::kH264AacMp4.duration, 0.1);
  // The demuxer reports all the short names it answers to as one comma-separated list, so an mp4
  // file shows the whole family.
  EXPECT_EQ(d.FormatName(), "mov,mp4,m4a,3gp,3g2,mj2");
  d.CloseFile();
  // A missing file in the same form fails with the system's text.
  EXPECT_FALSE(d.LoadFile(std::string(kWidePathPrefix) + dir.file("nicht dä.mp4")));
  // Searched for inside the message, because the text starts with the file's name.
  EXPECT_NE(d.LastErrMsg().find(error_text(AVERROR(ENOENT))), std::string::npos) << d.LastErrMsg();
}

TEST_F(DecoderInfoTest, GeneratedMediaMatchTheirFacts) {
  const test::MediaFacts all[] = {
    test::kH264AacMp4, test::kMpeg4Mp2Avi, test::kTaggedMkv,       test::kProgramTs,       test::kMono8kWav,
    test::kStereoMp3,  test::kSixChannelFlac, test::kFloatPlanarM4a, test::kVideoOnlyMp4, test::kStillPng,
    test::kStillJpeg,  test::kSubtitlesMkv,
  };
  for (const test::MediaFacts& f : all) {
    SCOPED_TRACE(f.name);
    TCustomDecoder d;
    ASSERT_TRUE(d.LoadFile(test::MediaPath(f.name))) << d.LastErrMsg();
    // MediaFacts describes one sound, and a null codec means the clip has none. tagged.mkv has a
    // second audio stream, checked on its own after the loop.
    const int audio = std::string(f.name) == "tagged.mkv" ? 2 : f.sound.codec ? 1 : 0;
    EXPECT_EQ(d.VideoStreamCount(), f.video.codec ? 1 : 0);
    EXPECT_EQ(d.AudioStreamCount(), audio);
    EXPECT_EQ(d.SubtitleStreamCount(), std::string(f.name) == "subtitles.mkv" ? 1 : 0);
    EXPECT_EQ(d.FileSize(), DiskSize(test::MediaPath(f.name)));
    if (f.video.codec) {
      EXPECT_EQ(d.FirstVideoStreamIndex(), 0);
      const TVideoStreamInfo v = d.FirstVideoStreamInfo();
      EXPECT_EQ(v.CodecName.rfind(std::string(f.video.codec) + "(", 0), 0u) << v.CodecName;
      EXPECT_EQ(v.Width, f.video.width);
      EXPECT_EQ(v.Height, f.video.height);
      if (f.video.fps) {
        // Compared exactly: the rate must come back as the rational the clip was made with. Clips
        // with fps 0 are skipped.
        EXPECT_EQ(av_q2d(v.FrameRate), f.video.fps);
      }
    }
    if (f.sound.codec) {
      const TAudioStreamInfo a = d.FirstAudioStreamInfo();
      // Where a clip has video, it is stream 0 and the sound follows as stream 1.
      EXPECT_EQ(d.FirstAudioStreamIndex(), f.video.codec ? 1 : 0);
      // The decoder's name may extend the codec's ("mp3float").
      EXPECT_EQ(a.CodecName.rfind(f.sound.codec, 0), 0u) << a.CodecName;
      EXPECT_EQ(a.SampleRate, f.sound.sample_rate);
      EXPECT_EQ(a.Channels, f.sound.channels);
    }
    // A duration of 0 in the facts means there is nothing to compare. The reported value is in
    // microseconds, hence the division by 1e6.
    if (f.duration > 0) {
      EXPECT_NEAR(d.FileStreamInfo().Duration / 1e6, f.duration, 0.1);
    }
  }

  TCustomDecoder d;
  ASSERT_TRUE(d.LoadFile(test::MediaPath("tagged.mkv")));
  EXPECT_EQ(d.FileStreamInfo().Title, test::kTaggedMkvTitle);
  const TAudioStreamInfo second = d.AudioStreamInfos(2);
  EXPECT_EQ(second.Language, "fre");
  EXPECT_EQ(second.SampleRate, test::kTaggedMkvSecondSound.sample_rate);
  EXPECT_EQ(second.Channels, test::kTaggedMkvSecondSound.channels);
  std::vector<std::string> lines = SplitLines(d.FileInfoText());
  EXPECT_GE(IndexOf(lines, "Chapter #1: start 2.000000, end 4.000000"), 0);
  EXPECT_GE(IndexOf(lines, std::string("    title           : ") + test::kTaggedMkvChapters[0].title), 0);

  ASSERT_TRUE(d.LoadFile(test::MediaPath("program.ts")));
  lines = SplitLines(d.FileInfoText());
  const int program = IndexOf(lines, "Program " + std::to_string(test::kProgramTsServiceId) + " ");
  ASSERT_GE(program, 0);
  // Line program + 1 is the metadata heading, so the first tag is at program + 2.
  EXPECT_EQ(lines[program + 2], std::string("    service_name    : ") + test::kProgramTsServiceName);
  EXPECT_EQ(d.Programs(0).id, test::kProgramTsServiceId);
}

TEST(FileInfoTextTest, FormatRateText) {
  // The rules shown here: a whole multiple of 1000 is shortened with k (90000 gives 90k, 99999
  // stays), other whole numbers have no decimals, and the rest get two, so 24000 / 1001 = 23.976
  // becomes 23.98. The leading comma and space let the text be appended to a stream line.
  const struct {
    double value;
    const char* unit;
    const char* text;
  } cases[] = {
    {29.97, "fps", ", 29.97 fps"}, {24000.0 / 1001, "fps", ", 23.98 fps"}, {25, "tbr", ", 25 tbr"},
    {1000, "tbn", ", 1k tbn"},     {1200000, "tbn", ", 1200k tbn"},      {90000, "tbn", ", 90k tbn"},
    {12.5, "fps", ", 12.50 fps"},  {99999, "tbc", ", 99999 tbc"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatRateText(c.value, c.unit), c.text) << c.value;
}

TEST(FileInfoTextTest, FormatStartText) {
  // These tests do not use the fixture, so they load what they need themselves and also pass when
  // run alone.
  ASSERT_TRUE(FFLoader->Load(avUtil)) << FFLoader->LastErrMsg();
  // An unknown start gives empty text, not a number made from the marker value.
  EXPECT_EQ(FormatStartText(kNoPtsValue, AVRational {1, 1000000}), "");
  EXPECT_EQ(FormatStartText(1500000, AVRational {1, 1000000}), "1.500000");
  // The time base scales the value to seconds: 126000 / 90000 = 1.4, always with six decimals.
  EXPECT_EQ(FormatStartText(126000, AVRational {1, 90000}), "1.400000");
  EXPECT_EQ(FormatStartText(-1500000, AVRational {1, 1000000}), "-1.500000");
  EXPECT_EQ(FormatStartText(-250000, AVRational {1, 1000000}), "0.250000") << "no minus between -1 and 0 seconds";
}

TEST(FileInfoTextTest, DumpMetadata) {
  ASSERT_TRUE(FFLoader->Load(avUtil)) << FFLoader->LastErrMsg();
  std::vector<std::string> lines;
  // With no dictionary the call must add nothing, not even the heading. The next call checks the
  // same for a dictionary that holds only the skipped language tag.
  DumpMetadata(lines, nullptr, "");
  AVDictionary* m = nullptr;
  avutil::av_dict_set(&m, "language", "eng", 0);
  DumpMetadata(lines, m, "  ");
  EXPECT_TRUE(lines.empty()) << "nothing for no dictionary or only a language";

  // The key is longer than the 16-character column, so it is printed whole and pushes its colon to
  // the right. The control characters \b, \v and \f disappear from the value.
  avutil::av_dict_set(&m, "a_rather_long_key_name", "x\by\vz\f!", 0);
  // Covers both line ends: CR LF leaves a space before the split, a bare LF leaves none.
  avutil::av_dict_set(&m, "note", "a\r\nb\nc", 0);
  avutil::av_dict_set(&m, "long", std::string(300, 'q').c_str(), 0);
  DumpMetadata(lines, m, "  ");
  // Can be freed before the comparison, since lines holds strings of its own.
  avutil::av_dict_free(&m);
  const std::vector<std::string> expected = {
    "  Metadata:",
    "    a_rather_long_key_name: xyz!",
    "    note            : a ",
    "                    : b",
    "                    : c",
    "    long            : " + std::string(255, 'q'),  // a chunk shows at most 255 characters
  };
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace vantor
