/*
 * Checks helpers that turn stream data into display text (times, sizes, picture types, codec
 * names, metadata) and the one that reads a stream's rotation angle. Most tests walk a table of
 * inputs and expected results, and each failure message names the case. The first group needs no
 * library; the tests built on the fixture call FFmpeg through entry points that the loader must
 * have resolved first. Rotation is tried on streams built in memory, then on small files written
 * and reopened, then on generated clips. The log test shares a mutex-guarded line buffer with a
 * callback installed for its duration.
 */
#include "support/text_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "loader/av_api.h"
#include "loader/ff_loader.h"
#include "support/media.h"

namespace vantor {
namespace {

// The smallest 64-bit value is FFmpeg's "no timestamp" marker, so it must read as N/A and not as a
// huge negative time.
constexpr std::int64_t kNoValue = std::numeric_limits<std::int64_t>::min();

class TextUtilsTest : public ::testing::Test {
protected:
  // Runs once per suite, before its first test. Suites derived from this fixture inherit it, so
  // the library calls in their bodies can rely on the load having succeeded.
  static void SetUpTestSuite() { ASSERT_TRUE(FFLoader->Load(DecoderLibraries)) << FFLoader->LastErrMsg(); }
};

// --- Pure texts: no library needed

TEST(TimeTextTest, FormatTimeText) {
  struct Case {
    std::int64_t us;
    const char* text;
  } cases[] = {
      {kNoValue, "N/A"},
      {0, "00:00:00.005"},
      {1234567, "00:00:01.239"},
      {994999, "00:00:00.999"},
      {995000, "00:00:01.000"},
      {59995000, "00:01:00.000"},
      {3599994999, "00:59:59.999"},
      {3599995000, "01:00:00.000"},
      {360000000000, "100:00:00.005"},
      {-5000, "00:00:00.000"},
      // Negative times read as a signed magnitude, never with signs inside the fields.
      {-5001, "-00:00:00.000"},
      {-1000000, "-00:00:00.995"},
      {-3600005000, "-01:00:00.000"},
      {std::numeric_limits<std::int64_t>::min() + 1, "-2562047788:00:54.770"},
      // Saturates instead of overflowing when the 5 ms are added.
      {std::numeric_limits<std::int64_t>::max(), "2562047788:00:54.775"},
      {std::numeric_limits<std::int64_t>::max() - 4999, "2562047788:00:54.775"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_time_text(c.us), c.text) << c.us;
}

// The interval is 1000000 * den / num cut towards zero: 30000/1001 gives 33366.67 and so 33366. A
// zero in either part yields 40000, the interval of 25 frames per second, which also rules out a
// division by zero. The last case needs 64-bit arithmetic, since the product far exceeds 32 bits.
TEST(TimeTextTest, FrameIntervalUs) {
  struct Case {
    AVRational rate;
    std::int64_t us;
  } cases[] = {
      {{30000, 1001}, 33366}, {{24000, 1001}, 41708}, {{25, 1}, 40000},   {{60, 1}, 16666},
      {{1, 1}, 1000000},      {{0, 1}, 40000},        {{25, 0}, 40000},   {{0, 0}, 40000},
      {{-25, 1}, -40000},     {{1, 2147483647}, 2147483647000000},
  };
  for (const Case& c : cases) EXPECT_EQ(frame_interval_us(c.rate), c.us) << c.rate.num << "/" << c.rate.den;
}

// A unit is left only when the value exceeds 1024 of it, so 1024 stays in bytes and 1025 becomes
// KB. Two decimals are rounded: 1029 / 1024 is 1.0049 and shows 1.00, 1034 / 1024 is 1.0098 and
// shows 1.01. GB is the largest unit, so 5 * 2^40 bytes reads 5120.00 GB. Negative sizes stay in
// bytes.
TEST(SizeTextTest, FormatSizeText) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 Byte"},
      {-1, "-1 Byte"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808 Byte"},
      {1, "1 Byte"},
      {1024, "1024 Byte"},
      {1025, "1.00 KB"},
      {1029, "1.00 KB"},
      {1034, "1.01 KB"},
      {1536, "1.50 KB"},
      {1048576, "1024.00 KB"},
      {1048577, "1.00 MB"},
      {1073741824, "1024.00 MB"},
      {1073741825, "1.00 GB"},
      {std::int64_t{5} << 40, "5120.00 GB"},
      {std::numeric_limits<std::int64_t>::max(), "8589934592.00 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_size_text(c.bytes), c.text) << c.bytes;
}

TEST(TakeTokenTest, SplitsAtTheFirstSeparator) {
  struct Case {
    const char* source;
    const char* separator;
    const char* token;
    const char* rest;  // the source afterwards with the cut flag set
  } cases[] = {
      {"a b c", " ", "a", "b c"},
      {"key: value: more", ": ", "key", "value: more"},
      {"|x", "|", "", "x"},
      {"x|", "|", "x", ""},
      {"no separator", "|", "no separator", ""},
      {"", "|", "", ""},
      {"a::b", "::", "a", "b"},
      {"abc", "", "abc", ""},  // an empty separator is never found
      {"[h264 @ 0x1]\nline", "\n", "[h264 @ 0x1]", "line"},
  };
  for (const Case& c : cases) {
    std::string source = c.source;
    // The call without the cut flag comes first because the cutting call changes source; both must
    // return the same token.
    EXPECT_EQ(take_token(source, c.separator, false), c.token) << c.source;
    EXPECT_EQ(source, c.source) << "kept without the cut flag";
    EXPECT_EQ(take_token(source, c.separator, true), c.token) << c.source;
    EXPECT_EQ(source, c.rest) << c.source;
  }
}

// The loop ends because the last token has no separator behind it, and cutting it empties the
// source. The doubled comma yields an empty token without stopping the walk, since the loop tests
// the remaining source and not the token.
TEST(TakeTokenTest, RepeatedCutsWalkTheWholeText) {
  std::string source = "one,two,,three";
  std::vector<std::string> tokens;
  while (!source.empty()) tokens.push_back(take_token(source, ",", true));
  EXPECT_EQ(tokens, (std::vector<std::string>{"one", "two", "", "three"}));
}

TEST(PictureTypeTest, Names) {
  // The position in this array is the numeric picture type, so the order must follow FFmpeg's
  // enum, from 0 for none up to 7 for BI.
  const char* const names[] = {"Unknown",         "Intra",           "Predicted",           "Bi-dir predicted",
                               "S(GMC)-VOP MPEG4", "Switching Intra", "Switching Predicted", "BI type"};
  for (int t = 0; t < 8; ++t) EXPECT_EQ(picture_type_name(t), names[t]) << t;
  EXPECT_EQ(picture_type_name(AV_PICTURE_TYPE_I), "Intra");
  EXPECT_EQ(picture_type_name(AV_PICTURE_TYPE_BI), "BI type");
  // Values just outside the table on both sides, and a far one, must give the fallback instead of
  // indexing past the names.
  EXPECT_EQ(picture_type_name(8), "Unknown");
  EXPECT_EQ(picture_type_name(-1), "Unknown");
  EXPECT_EQ(picture_type_name(std::numeric_limits<int>::max()), "Unknown");
}

// --- Texts through the libraries

TEST_F(TextUtilsTest, FormatTimeTextInBase) {
  struct Case {
    std::int64_t time;
    AVRational base;
    const char* text;
  } cases[] = {
      {kNoValue, {1, 1000000}, "N/A"},
      {kNoValue, {1, 90000}, "N/A"},
      {kNoValue, {0, 0}, "N/A"},
      {1234567, {1, 1000000}, "00:00:01.239"},
      {1234567, {2, 2000000}, "00:00:01.239"},  // the same base, not reduced
      {1000, {1, 1000}, "00:00:01.005"},
      {324000000, {1, 90000}, "01:00:00.005"},
      {1, {1, 3}, "00:00:00.338"},  // 333333.3 µs rounds to 333333
      {2, {1, 3}, "00:00:00.671"},  // 666666.7 µs rounds to 666667
      {-90000, {1, 90000}, "-00:00:00.995"},
      {12345, {0, 1}, "00:00:00.005"},  // a zero numerator rescales to 0
      {12345, {1, 0}, "N/A"},           // a zero denominator gives the no-value marker
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_time_text_in_base(c.time, c.base), c.text) << c.time << " in " << c.base.num << "/" << c.base.den;
}

TEST_F(TextUtilsTest, MetadataText) {
  // Must start as null: the first av_dict_set allocates the dictionary and stores its address
  // here, and av_dict_free releases it at the end.
  AVDictionary* dict = nullptr;
  ASSERT_GE(avutil::av_dict_set(&dict, "title", "Größe 1", 0), 0);
  ASSERT_GE(avutil::av_dict_set(&dict, "empty", "", 0), 0);
  EXPECT_EQ(metadata_text(dict, "title", "none"), "Größe 1");
  // A key that is present with an empty value returns that empty value; the fallback is for absent
  // keys.
  EXPECT_EQ(metadata_text(dict, "empty", "none"), "");
  EXPECT_EQ(metadata_text(dict, "tit", "none"), "none");  // whole keys only, no prefix match
  EXPECT_EQ(metadata_text(dict, "artist", "none"), "none");
  EXPECT_EQ(metadata_text(dict, nullptr, "none"), "none");
  EXPECT_EQ(metadata_text(nullptr, "title", ""), "");
  avutil::av_dict_free(&dict);
}

// The coder's short and long names come first when a coder of the requested kind exists. Without
// one, a tag of four printable characters is shown as text plus hex, and a known id with tag 0
// shows its bare name. MKTAG puts the first character in the lowest byte, so 'V','P','6','0' reads
// 0x30365056. The characters 127 and 31 sit just outside the printable range 32 to 126 and force
// the form with hex alone, in lower case.
TEST_F(TextUtilsTest, CodecNameText) {
  struct Case {
    AVCodecID id;
    std::uint32_t tag;
    bool encoder;
    const char* text;
  } cases[] = {
      {AV_CODEC_ID_PCM_S16LE, 0, false, "pcm_s16le(PCM signed 16-bit little-endian)"},
      {AV_CODEC_ID_PCM_S16LE, 0, true, "pcm_s16le(PCM signed 16-bit little-endian)"},
      {AV_CODEC_ID_FLAC, MKTAG('f', 'L', 'a', 'C'), false, "flac(FLAC (Free Lossless Audio Codec))"},
      // A decoder without an encoder: the encoder flag falls through to the tag.
      {AV_CODEC_ID_VP6, MKTAG('V', 'P', '6', '0'), false, "vp6(On2 VP6)"},
      {AV_CODEC_ID_VP6, MKTAG('V', 'P', '6', '0'), true, "VP60 / 0x30365056"},
      {AV_CODEC_ID_MPEG2TS, 0, false, "mpeg2ts"},
      {AV_CODEC_ID_NONE, MKTAG('W', 'X', 'Y', 'Z'), false, "WXYZ / 0x5A595857"},
      {AV_CODEC_ID_NONE, MKTAG(' ', '~', ' ', '~'), false, " ~ ~ / 0x7E207E20"},
      {AV_CODEC_ID_NONE, 1, false, "0x0001"},
      {AV_CODEC_ID_NONE, 0, false, "0x0000"},
      {AV_CODEC_ID_NONE, 0xABCD, false, "0xabcd"},
      {AV_CODEC_ID_NONE, MKTAG('a', 'b', 'c', 127), false, "0x7f636261"},
      {AV_CODEC_ID_NONE, MKTAG('a', 'b', 'c', 31), false, "0x1f636261"},
  };
  AVCodecContext* ctx = avcodec::avcodec_alloc_context3(nullptr);
  ASSERT_NE(ctx, nullptr);
  AVFormatContext* fmt = avformat::avformat_alloc_context();
  ASSERT_NE(fmt, nullptr);
  // The stream and its codecpar belong to fmt, so freeing fmt releases them too.
  AVStream* st = avformat::avformat_new_stream(fmt, nullptr);
  ASSERT_NE(st, nullptr);
  // The same table runs through a codec context and through stream parameters, because both kinds
  // of argument must give identical text. Both objects are reused, so id and tag are set anew for
  // each case.
  for (const Case& c : cases) {
    ctx->codec_id = c.id;
    ctx->codec_tag = c.tag;
    EXPECT_EQ(codec_name_text(ctx, c.encoder), c.text) << c.id << " tag " << c.tag;
    st->codecpar->codec_id = c.id;
    st->codecpar->codec_tag = c.tag;
    EXPECT_EQ(codec_name_text(st->codecpar, c.encoder), c.text) << c.id << " tag " << c.tag;
  }
  avformat::avformat_free_context(fmt);
  avcodec::avcodec_free_context(&ctx);
}

// --- Rotation

std::mutex g_log_mutex;
// Filled by the log callback and read by the test, so neither side may touch it without the lock.
std::vector<std::string> g_log_lines;  // guarded by g_log_mutex

// Matches FFmpeg's log callback signature. Smaller level numbers are more severe, so this keeps
// warnings and errors and drops info and debug output. Messages longer than 1023 characters are
// cut by vsnprintf.
void CaptureLog(void*, int level, const char* fmt, va_list args) {
  if (level > AV_LOG_WARNING) return;
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, fmt, args);
  std::lock_guard lock(g_log_mutex);
  g_log_lines.emplace_back(buf);
}

// Tag and matrix are independent, so a case can carry either, both or neither and show which one
// wins.
struct Rotation {
  const char* rotate_tag;     // nullptr: no tag
  double matrix_cw;           // NaN: no display matrix; else the clockwise angle it is set up with
  double expected;
};

class RotationTest : public TextUtilsTest {
protected:
  void SetUp() override {
    fmt_ = avformat::avformat_alloc_context();
    ASSERT_NE(fmt_, nullptr);
  }
  // Frees the streams that a test added to fmt_ as well, which is why the tests never release them
  // one by one.
  void TearDown() override { avformat::avformat_free_context(fmt_); }

  // Returns null if the stream or its matrix cannot be allocated, so callers assert on the result
  // before using it.
  AVStream* NewStream(const char* rotate_tag, double matrix_cw) {
    AVStream* st = avformat::avformat_new_stream(fmt_, nullptr);
    if (!st) return nullptr;
    if (rotate_tag) avutil::av_dict_set(&st->metadata, "rotate", rotate_tag, 0);
    // NaN stands for "no matrix" because 0 is a real angle that must still produce a matrix. It
    // needs isnan, as NaN compares unequal even to itself.
    if (!std::isnan(matrix_cw)) {
      auto* m = reinterpret_cast<std::int32_t*>(
          avformat::av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
      if (!m) return nullptr;
      avutil::av_display_rotation_set(m, matrix_cw);
    }
    return st;
  }

  AVFormatContext* fmt_ = nullptr;
};

TEST_F(RotationTest, TagAndDisplayMatrix) {
  const double none = std::nan("");
  const Rotation cases[] = {
      {nullptr, none, 0},
      {"90", none, 90},
      {"-90", none, 270},
      {"180", none, 180},
      {"270", none, 270},
      {"450", none, 90},
      {"359.5", none, -0.5},  // within the tolerance below a full turn
      {"0", none, 0},
      {"", none, 0},
      {"abc", none, 0},
      {"90abc", none, 0},  // characters after the number void it
      // av_display_rotation_set takes a clockwise angle; the matrix stores it counter-clockwise.
      {nullptr, 90, 90},
      {nullptr, -90, 270},
      {nullptr, 180, 180},
      {nullptr, -180, 180},
      {nullptr, 270, 270},
      {nullptr, 0, 0},
      // The tag decides unless it reads 0.
      {"90", 180, 90},
      {"0", 90, 90},
      {"abc", 270, 270},
  };
  for (const Rotation& c : cases) {
    AVStream* st = NewStream(c.rotate_tag, c.matrix_cw);
    ASSERT_NE(st, nullptr);
    // The matrix holds 16.16 fixed-point numbers, yet 1e-9 is not too strict: quarter turns are
    // stored exactly, as 0 and plus or minus 65536.
    EXPECT_NEAR(stream_rotation_angle(st), c.expected, 1e-9)
        << "tag " << (c.rotate_tag ? c.rotate_tag : "(none)") << ", matrix " << c.matrix_cw;
  }
}

TEST_F(RotationTest, DamagedSideDataIsIgnored) {
  // Too short to be a matrix: must not be read past its end.
  AVStream* shortened = avformat::avformat_new_stream(fmt_, nullptr);
  ASSERT_NE(shortened, nullptr);
  // Eight bytes hold two of the nine 32-bit entries; a full matrix takes 36.
  ASSERT_NE(avformat::av_stream_new_side_data(shortened, AV_PKT_DATA_DISPLAYMATRIX, 8), nullptr);
  EXPECT_EQ(stream_rotation_angle(shortened), 0);
  // All zeros: no rotation can be read from it, and the angle stays a number.
  AVStream* singular = avformat::avformat_new_stream(fmt_, nullptr);
  ASSERT_NE(singular, nullptr);
  std::uint8_t* zeros = avformat::av_stream_new_side_data(singular, AV_PKT_DATA_DISPLAYMATRIX, 36);
  ASSERT_NE(zeros, nullptr);
  // Filled explicitly so that the case does not depend on what the allocator left in the buffer.
  std::fill(zeros, zeros + 36, 0);
  // This comparison also rules out NaN, which would not equal 0.
  EXPECT_EQ(stream_rotation_angle(singular), 0);
  // An infinite tag value cannot be folded into one turn, so it has to count as no rotation.
  AVStream* infinite = NewStream("inf", std::nan(""));
  ASSERT_NE(infinite, nullptr);
  EXPECT_EQ(stream_rotation_angle(infinite), 0);
}

TEST_F(RotationTest, OddAngleWarnsThroughTheLibraryLog) {
  avutil::av_log_set_callback(CaptureLog);
  AVStream* right = NewStream("90", std::nan(""));
  AVStream* odd = NewStream(nullptr, 45);
  ASSERT_NE(right, nullptr);
  ASSERT_NE(odd, nullptr);
  {
    // The lock gets its own scope because the callback takes the same non-recursive mutex; holding
    // it across stream_rotation_angle would deadlock as soon as that call logs. Clearing after the
    // streams exist keeps messages from their setup out of the count.
    std::lock_guard lock(g_log_mutex);
    g_log_lines.clear();
  }
  EXPECT_EQ(stream_rotation_angle(right), 90);
  {
    std::lock_guard lock(g_log_mutex);
    EXPECT_TRUE(g_log_lines.empty());
  }
  // At 45 degrees sine and cosine are cut to the same fixed-point value, 46340, so their ratio
  // stays 1 and the angle comes back exact enough for the tolerance.
  EXPECT_NEAR(stream_rotation_angle(odd), 45, 1e-9);
  // The callback is global to the process, so the default is put back before the captured lines
  // are examined.
  avutil::av_log_set_callback(avutil::av_log_default_callback);
  std::lock_guard lock(g_log_mutex);
  // Exactly one entry means both lines of the warning came from a single log call. It also has to
  // hold before g_log_lines[0] is read.
  ASSERT_EQ(g_log_lines.size(), 1u);
  EXPECT_TRUE(g_log_lines[0].starts_with("Odd rotation angle.\n")) << g_log_lines[0];
  EXPECT_GT(g_log_lines[0].size(), std::string("Odd rotation angle.\n").size()) << "second line missing";
}

// Real files: MP4 keeps the turn as a display matrix in the track header; Matroska keeps a "rotate"
// tag as a stream tag. (The MP4 muxer of FFmpeg 5.1 no longer turns a "rotate" tag into a matrix.)
TEST_F(TextUtilsTest, RotationSurvivesAFile) {
  struct Case {
    const char* format;
    const char* rotate_tag;
    double matrix_cw;
    double expected;
  } cases[] = {
      {"mp4", nullptr, std::nan(""), 0},
      {"mp4", nullptr, 90, 90},
      {"mp4", nullptr, -90, 270},
      {"mp4", nullptr, 180, 180},
      {"mp4", nullptr, 270, 270},
      {"matroska", nullptr, std::nan(""), 0},
      {"matroska", "90", std::nan(""), 90},
      {"matroska", "-90", std::nan(""), 270},
  };
  // The process id keeps test runs in parallel apart. The name has no extension, so the muxer is
  // chosen by the format name given for each case. Each case overwrites the same file, which is
  // removed after the last one.
  const auto path = std::filesystem::temp_directory_path() / ("vantor_rotation_" + std::to_string(::getpid()));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " tag " + (c.rotate_tag ? c.rotate_tag : "(none)") + " matrix " +
                 std::to_string(c.matrix_cw));
    {
      AVFormatContext* out = nullptr;
      ASSERT_GE(avformat::avformat_alloc_output_context2(&out, nullptr, c.format, path.c_str()), 0);
      AVStream* st = avformat::avformat_new_stream(out, nullptr);
      ASSERT_NE(st, nullptr);
      st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
      // Motion JPEG needs no codec extradata, so both muxers accept the stream without a real
      // encoder.
      st->codecpar->codec_id = AV_CODEC_ID_MJPEG;
      st->codecpar->width = 16;
      st->codecpar->height = 16;
      st->time_base = AVRational{1, 25};
      // Tag and matrix must be attached before the header is written, since Matroska puts its
      // track data there.
      if (c.rotate_tag) avutil::av_dict_set(&st->metadata, "rotate", c.rotate_tag, 0);
      if (!std::isnan(c.matrix_cw)) {
        auto* m = reinterpret_cast<std::int32_t*>(
            avformat::av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
        ASSERT_NE(m, nullptr);
        avutil::av_display_rotation_set(m, c.matrix_cw);
      }
      ASSERT_GE(avformat::avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
      ASSERT_GE(avformat::avformat_write_header(out, nullptr), 0);
      AVPacket* pkt = avcodec::av_packet_alloc();
      ASSERT_EQ(avcodec::av_new_packet(pkt, 64), 0);
      // The payload is never decoded; any bytes will do, because the rotation is read from the
      // container alone.
      std::fill(pkt->data, pkt->data + 64, 0x55);
      pkt->stream_index = 0;
      pkt->pts = pkt->dts = 0;
      pkt->duration = 1;
      pkt->flags |= AV_PKT_FLAG_KEY;
      // Takes over the packet's data reference, which leaves only the packet structure for
      // av_packet_free.
      EXPECT_GE(avformat::av_interleaved_write_frame(out, pkt), 0);
      avcodec::av_packet_free(&pkt);
      EXPECT_GE(avformat::av_write_trailer(out), 0);
      // Closing flushes what the trailer wrote, so the file is complete before it is reopened
      // below. It must come before freeing the context, which does not close pb itself.
      avformat::avio_closep(&out->pb);
      avformat::avformat_free_context(out);
    }
    AVFormatContext* in = nullptr;
    ASSERT_GE(avformat::avformat_open_input(&in, path.c_str(), nullptr, nullptr), 0);
    ASSERT_EQ(in->nb_streams, 1u);
    // Opening the input is enough here: the header already supplies the tag or the matrix, so no
    // stream probing is needed.
    EXPECT_NEAR(stream_rotation_angle(in->streams[0]), c.expected, 1e-9);
    avformat::avformat_close_input(&in);
  }
  std::filesystem::remove(path);
}

// The generated media: a clip recorded as turned a quarter clockwise, and one that is not turned.
TEST_F(TextUtilsTest, RotationOfGeneratedMedia) {
  const struct {
    const char* name;
    double expected;
  } cases[] = {{test::kRotatedMp4.name, test::kRotatedMp4ClockwiseDegrees}, {"h264_aac.mp4", 0}};
  for (const auto& c : cases) {
    AVFormatContext* in = nullptr;
    const std::string path = test::MediaPath(c.name);
    ASSERT_GE(avformat::avformat_open_input(&in, path.c_str(), nullptr, nullptr), 0) << path;
    EXPECT_NEAR(stream_rotation_angle(in->streams[0]), c.expected, 1e-9) << path;
    avformat::avformat_close_input(&in);
  }
}

}  // namespace
}  // namespace vantor
