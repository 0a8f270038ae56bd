// filter_codec_options and stream_info_options over format contexts built in memory: stream
// specifiers, media-type prefixes, decoding versus encoding contexts and codec-private options.
#include "support/codec_options.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "loader/av_api.h"
#include "loader/ff_loader.h"
#include "platform/exception.h"

namespace vantor {
namespace {

using Entries = std::map<std::string, std::string>;

Entries ToMap(AVDictionary* d) {
  Entries out;
  const AVDictionaryEntry* e = nullptr;
  while ((e = avutil::av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX))) out[e->key] = e->value;
  return out;
}

struct DictDeleter {
  void operator()(AVDictionary* d) const { avutil::av_dict_free(&d); }
};
using DictPtr = std::unique_ptr<AVDictionary, DictDeleter>;

struct FormatDeleter {
  void operator()(AVFormatContext* s) const { avformat::avformat_free_context(s); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatDeleter>;

// Entries in the order given: the dictionary keeps insertion order, and later keys win.
DictPtr MakeDict(std::initializer_list<std::pair<const char*, const char*>> entries) {
  AVDictionary* d = nullptr;
  for (const auto& [k, v] : entries) avutil::av_dict_set(&d, k, v, 0);
  return DictPtr(d);
}

AVStream* AddStream(AVFormatContext* s, AVMediaType type, AVCodecID id) {
  AVStream* st = avformat::avformat_new_stream(s, nullptr);
  st->codecpar->codec_type = type;
  st->codecpar->codec_id = id;
  return st;
}

FormatPtr InputContext() { return FormatPtr(avformat::avformat_alloc_context()); }

FormatPtr OutputContext() {
  AVFormatContext* s = nullptr;
  avformat::avformat_alloc_output_context2(&s, nullptr, "matroska", nullptr);
  return FormatPtr(s);
}

Entries Filter(AVDictionary* opts, AVFormatContext* s, AVStream* st) {
  DictPtr r(filter_codec_options(opts, st->codecpar->codec_id, s, st, nullptr));
  return ToMap(r.get());
}

class CodecOptionsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(FFLoader->Load(DecoderLibraries)) << FFLoader->LastErrMsg();
  }
};

TEST_F(CodecOptionsTest, DecodingContextSelectsPerStreamKind) {
  FormatPtr s = InputContext();
  ASSERT_TRUE(s);
  AVStream* video = AddStream(s.get(), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);
  AVStream* audio = AddStream(s.get(), AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_MP2);
  AVStream* sub = AddStream(s.get(), AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_SUBRIP);
  AVStream* data = AddStream(s.get(), AVMEDIA_TYPE_DATA, AV_CODEC_ID_NONE);

  DictPtr opts = MakeDict({
      {"threads:a", "3"},         // audio streams only
      {"skip_frame:v", "nokey"},  // video only; a decoding option
      {"threads:1", "5"},         // stream index 1 only
      {"b:a", "64k"},             // an encoding option: no decoder takes it
      {"enable_er", "1"},         // private option of the H.264 decoder
      {"sub_charenc", "UTF-8"},   // subtitle decoding option
      {"vlowres", "1"},           // "v" + a decoding video option
  });

  EXPECT_EQ(Filter(opts.get(), s.get(), video),
            (Entries{{"skip_frame", "nokey"}, {"enable_er", "1"}, {"lowres", "1"}}));
  // Both specifiers match stream 1; the later entry wins the shared key.
  EXPECT_EQ(Filter(opts.get(), s.get(), audio), (Entries{{"threads", "5"}}));
  EXPECT_EQ(Filter(opts.get(), s.get(), sub), (Entries{{"sub_charenc", "UTF-8"}}));
  // No decoder for the codec: everything whose specifier matches is passed on.
  EXPECT_EQ(Filter(opts.get(), s.get(), data),
            (Entries{{"enable_er", "1"}, {"sub_charenc", "UTF-8"}, {"vlowres", "1"}}));

  // The caller's keys keep their specifiers.
  EXPECT_EQ(ToMap(opts.get()).count("threads:a"), 1u);
}

TEST_F(CodecOptionsTest, EncodingContextKeepsEncoderOptionsAndPrefixes) {
  FormatPtr s = OutputContext();
  ASSERT_TRUE(s && s->oformat);
  AVStream* video = AddStream(s.get(), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MPEG4);
  AVStream* audio = AddStream(s.get(), AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC);

  DictPtr opts = MakeDict({{"b:a", "64k"}, {"vb", "800k"}, {"g", "12"}, {"skip_frame", "nokey"}});
  EXPECT_EQ(Filter(opts.get(), s.get(), audio), (Entries{{"b", "64k"}}));
  EXPECT_EQ(Filter(opts.get(), s.get(), video), (Entries{{"b", "800k"}, {"g", "12"}}));
}

TEST_F(CodecOptionsTest, ExplicitCodecDecidesPrivateOptions) {
  FormatPtr s = InputContext();
  AVStream* video = AddStream(s.get(), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_NONE);
  DictPtr opts = MakeDict({{"enable_er", "1"}, {"threads", "2"}});

  const AVCodec* h264 = avcodec::avcodec_find_decoder(AV_CODEC_ID_H264);
  ASSERT_TRUE(h264);
  DictPtr r(filter_codec_options(opts.get(), AV_CODEC_ID_NONE, s.get(), video, h264));
  EXPECT_EQ(ToMap(r.get()), (Entries{{"enable_er", "1"}, {"threads", "2"}}));

  const AVCodec* mpeg4 = avcodec::avcodec_find_decoder(AV_CODEC_ID_MPEG4);
  ASSERT_TRUE(mpeg4);
  r.reset(filter_codec_options(opts.get(), AV_CODEC_ID_NONE, s.get(), video, mpeg4));
  EXPECT_EQ(ToMap(r.get()), (Entries{{"threads", "2"}}));
}

TEST_F(CodecOptionsTest, MalformedSpecifierRaises) {
  FormatPtr s = InputContext();
  AVStream* audio = AddStream(s.get(), AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_MP2);
  // A partial result exists when the bad key comes; it must not leak.
  DictPtr opts = MakeDict({{"threads", "2"}, {"b:z", "1"}});
  try {
    filter_codec_options(opts.get(), AV_CODEC_ID_MP2, s.get(), audio, nullptr);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "invalid stream specification");
  }
}

TEST_F(CodecOptionsTest, StreamInfoOptionsHasOneDictionaryPerStream) {
  DictPtr opts = MakeDict({{"threads:v", "2"}, {"threads:a", "1"}, {"skip_frame", "nokey"}});

  FormatPtr empty = InputContext();
  EXPECT_EQ(stream_info_options(empty.get(), opts.get()), nullptr);

  FormatPtr s = InputContext();
  AddStream(s.get(), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);
  AddStream(s.get(), AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_MP2);
  AddStream(s.get(), AVMEDIA_TYPE_DATA, AV_CODEC_ID_NONE);
  AVDictionary** per = stream_info_options(s.get(), opts.get());
  ASSERT_NE(per, nullptr);
  EXPECT_EQ(ToMap(per[0]), (Entries{{"threads", "2"}, {"skip_frame", "nokey"}}));
  EXPECT_EQ(ToMap(per[1]), (Entries{{"threads", "1"}}));
  EXPECT_EQ(ToMap(per[2]), (Entries{{"skip_frame", "nokey"}}));
  free_stream_info_options(per, s->nb_streams);
}

TEST_F(CodecOptionsTest, StreamInfoOptionsPassesOnAMalformedSpecifier) {
  DictPtr opts = MakeDict({{"threads", "2"}, {"b:z", "1"}});
  FormatPtr s = InputContext();
  AddStream(s.get(), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);
  AddStream(s.get(), AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_MP2);
  // The array and whatever was built before the failure are freed (the sanitizer build checks).
  EXPECT_THROW(stream_info_options(s.get(), opts.get()), Exception);
}

}  // namespace
}  // namespace vantor
