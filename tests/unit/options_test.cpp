// Option routing of TFFOptions: which layer's dictionary an option lands in, the scratch checks of the
// scaler and resampler, flag accumulation, the scaler flags and the error text.
#include "support/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>
#include <string>

#include "loader/av_api.h"
#include "loader/ff_loader.h"
#include "support/log_capture.h"

namespace vantor {
namespace {

using test::LogCapture;

// Copies the value out of the dictionary, so the result stays valid after the entry is replaced or
// freed. A missing key gives nullopt, which keeps it apart from an entry with an empty value. With
// flags 0 the key must match as a whole, so "threads" does not find "threads:a:0".
std::optional<std::string> Get(AVDictionary* d, const char* key) {
  const AVDictionaryEntry* e = avutil::av_dict_get(d, key, nullptr, 0);
  if (!e) return std::nullopt;
  return std::string(e->value);
}

int Count(AVDictionary* d) { return avutil::av_dict_count(d); }

class OptionsTest : public ::testing::Test {
protected:
  // Runs once, before the first test of the suite; a failed load prints the loader's own message.
  static void SetUpTestSuite() {
    ASSERT_TRUE(FFLoader->Load(DecoderLibraries)) << FFLoader->LastErrMsg();
  }
  // gtest builds a new fixture for each test, so every test starts from freshly initialised
  // dictionaries.
  void SetUp() override { opts.init_opts(); }

  TFFOptions opts;
};

// The values double as indexes into the dicts array of the routing test, so the order here and the
// order there must stay the same.
enum Layer { kCodec, kFormat, kSws, kSwr };

struct RouteCase {
  const char* opt;
  const char* arg;
  std::vector<Layer> layers;  // every dictionary the pair must land in, under the full name
};

// Each pair is looked up in all four dictionaries, so the test fails both when an entry is missing
// and when it turns up in a layer that should not have it.
TEST_F(OptionsTest, RoutesEachOptionToTheLayersThatKnowIt) {
  const RouteCase cases[] = {
      {"threads", "2", {kCodec}},
      {"b:v", "1M", {kCodec}},           // stream specifier kept in the key
      {"threads:a:0", "3", {kCodec}},
      {"vb", "800k", {kCodec}},          // "v" + a codec option of the class itself
      {"probesize", "5000", {kFormat}},
      {"fflags", "+genpts", {kFormat}},
      {"strict", "-2", {kCodec, kFormat}},
      {"sws_flags", "bilinear", {kSws}},
      {"filter_size", "16", {kSwr}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opt);
    // A fresh object for each case: entries left by an earlier case would break the checks for
    // absence.
    TFFOptions o;
    o.init_opts();
    ASSERT_EQ(o.opt_default(c.opt, c.arg), 0);
    AVDictionary* dicts[] = {o.codec_opts(), o.format_opts(), o.sws_dict(), o.swr_opts()};
    for (int layer = kCodec; layer <= kSwr; ++layer) {
      const bool expected = std::find(c.layers.begin(), c.layers.end(), layer) != c.layers.end();
      // For "vb" this wants "800k" under the key "vb" in the codec dictionary and nullopt from the
      // other three; for "strict" both the codec and the format dictionary must hold "-2".
      EXPECT_EQ(Get(dicts[layer], c.opt), expected ? std::optional<std::string>(c.arg) : std::nullopt)
          << "layer " << layer;
    }
    // The scaler dictionary keeps its initial entry beside whatever was routed there.
    EXPECT_EQ(Get(o.sws_dict(), "flags"), "bicubic");
    // Stays empty even for "filter_size", which goes to swr_opts() instead.
    EXPECT_EQ(Count(o.resample_opts()), 0);
  }
}

TEST_F(OptionsTest, LogsRoutingToBothCodecAndContainer) {
  LogCapture log;
  ASSERT_EQ(opts.opt_default("strict", "experimental"), 0);
  EXPECT_EQ(log.count(llVerbose, "Routing option strict to both codec and muxer layer\n"), 1);

  // Drops the message of the first call, so that the check for no lines at all speaks for
  // "threads" alone.
  log.clear();
  ASSERT_EQ(opts.opt_default("threads", "2"), 0);
  EXPECT_TRUE(log.lines().empty());
}

// The refusal goes by the option's name: the same value is passed for sizes and formats, and each
// call must fail with EINVAL and leave the scaler dictionary without that key.
TEST_F(OptionsTest, RefusesScalerSizeAndFormatOptions) {
  for (const char* name : {"srcw", "srch", "dstw", "dsth", "src_format", "dst_format"}) {
    SCOPED_TRACE(name);
    // Created inside the loop, so the count of one error line holds for each name separately.
    LogCapture log;
    EXPECT_EQ(opts.opt_default(name, "640"), AVERROR(EINVAL));
    const std::string text =
        "Directly using swscale dimensions/format options is not supported, please use the -s or -pix_fmt options";
    EXPECT_EQ(option_error_text(), text);
    // The logged line ends in a newline, the stored error text does not.
    EXPECT_EQ(log.count(llError, text + "\n"), 1);
    EXPECT_FALSE(Get(opts.sws_dict(), name));
  }
}

TEST_F(OptionsTest, RefusedValuesOfScalerAndResamplerSetTheErrorText) {
  struct Case {
    const char* opt;
    const char* arg;
  } cases[] = {{"sws_flags", "no_such_flag"}, {"filter_size", "not_a_number"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opt);
    LogCapture log;
    const int ret = opts.opt_default(c.opt, c.arg);
    EXPECT_LT(ret, 0);
    // The exact code is left open, but it must differ from "not found": the option is known and
    // only its value was refused.
    EXPECT_NE(ret, AVERROR_OPTION_NOT_FOUND);
    const std::string text = std::string("Error setting option \"") + c.opt + "\"";
    EXPECT_EQ(option_error_text(), text);
    EXPECT_EQ(log.count(llError, text + "\n"), 1);
    // A refused value must not stay behind in either dictionary, where a later step would pick it
    // up.
    EXPECT_FALSE(Get(opts.sws_dict(), c.opt));
    EXPECT_FALSE(Get(opts.swr_opts(), c.opt));
  }
}

// The refused "srcw" call first puts a known text in place. Without it, an unknown option that
// cleared the text could not be told from one that left it alone.
TEST_F(OptionsTest, UnknownOptionLeavesErrorTextAndDictionariesAlone) {
  ASSERT_EQ(opts.opt_default("srcw", "640"), AVERROR(EINVAL));
  const std::string before = option_error_text();
  ASSERT_FALSE(before.empty());

  // Starts after the "srcw" call, whose own error line would otherwise spoil the zero count at the
  // end.
  LogCapture log;
  EXPECT_EQ(opts.opt_default("no_such_option", "1"), AVERROR_OPTION_NOT_FOUND);
  // Has both the leading "v" and a stream specifier, so neither of these forms may turn an unknown
  // name into a match.
  EXPECT_EQ(opts.opt_default("vno_such_option:v", "1"), AVERROR_OPTION_NOT_FOUND);
  EXPECT_EQ(option_error_text(), before);
  EXPECT_EQ(Count(opts.codec_opts()), 0);
  EXPECT_EQ(Count(opts.format_opts()), 0);
  EXPECT_EQ(Count(opts.swr_opts()), 0);
  EXPECT_EQ(Count(opts.sws_dict()), 1);  // only "flags" = "bicubic"
  EXPECT_EQ(log.count_level(llError), 0);
}

// A value with a leading sign is appended to the text already stored under the key, while one
// without a sign replaces it.
TEST_F(OptionsTest, FlagOptionsAccumulateSignedValues) {
  ASSERT_EQ(opts.opt_default("flags", "+gray"), 0);
  ASSERT_EQ(opts.opt_default("flags", "+bitexact"), 0);
  EXPECT_EQ(Get(opts.codec_opts(), "flags"), "+gray+bitexact");
  ASSERT_EQ(opts.opt_default("flags", "-gray"), 0);
  // The text is only extended, never simplified: "-gray" goes to the end and the earlier "+gray"
  // stays in front of it.
  EXPECT_EQ(Get(opts.codec_opts(), "flags"), "+gray+bitexact-gray");

  // An unsigned value replaces what was there.
  ASSERT_EQ(opts.opt_default("flags", "gray"), 0);
  EXPECT_EQ(Get(opts.codec_opts(), "flags"), "gray");

  // Container flags accumulate the same way; a non-flag option with a sign is replaced.
  ASSERT_EQ(opts.opt_default("fflags", "+genpts"), 0);
  ASSERT_EQ(opts.opt_default("fflags", "+igndts"), 0);
  EXPECT_EQ(Get(opts.format_opts(), "fflags"), "+genpts+igndts");
  ASSERT_EQ(opts.opt_default("strict", "-1"), 0);
  ASSERT_EQ(opts.opt_default("strict", "-2"), 0);
  // Appending would have given "-1-2" here; both dictionaries must hold just the last value.
  EXPECT_EQ(Get(opts.codec_opts(), "strict"), "-2");
  EXPECT_EQ(Get(opts.format_opts(), "strict"), "-2");
}

// Puts one entry into each of the four dictionaries first, so that the reset has something to
// remove in every one.
TEST_F(OptionsTest, InitOptsResetsEveryDictionary) {
  ASSERT_EQ(opts.opt_default("threads", "2"), 0);
  ASSERT_EQ(opts.opt_default("probesize", "5000"), 0);
  ASSERT_EQ(opts.opt_default("sws_flags", "bilinear"), 0);
  ASSERT_EQ(opts.opt_default("filter_size", "16"), 0);
  opts.init_opts();
  // The three dictionaries without initial entries come back as null pointers, while the scaler's
  // is built anew with its single "flags" entry.
  EXPECT_EQ(opts.codec_opts(), nullptr);
  EXPECT_EQ(opts.format_opts(), nullptr);
  EXPECT_EQ(opts.swr_opts(), nullptr);
  EXPECT_EQ(Count(opts.sws_dict()), 1);
  EXPECT_EQ(Get(opts.sws_dict(), "flags"), "bicubic");

  // Unlike init_opts, this leaves no scaler dictionary at all, not even the initial entry.
  opts.uninit_opts();
  EXPECT_EQ(opts.sws_dict(), nullptr);
}

TEST_F(OptionsTest, FetchSwsFlagsEvaluatesTheScalerFlagEntry) {
  EXPECT_EQ(opts.sws_flags(), 4u);
  // The initial "flags" entry is not the scaler-flags entry: nothing to evaluate.
  EXPECT_EQ(opts.FetchSwsFlags(), 0);
  EXPECT_EQ(opts.sws_flags(), 4u);

  ASSERT_EQ(opts.opt_default("sws_flags", "bilinear+accurate_rnd"), 0);
  EXPECT_EQ(opts.FetchSwsFlags(), 0);
  // The names joined by "+" become one mask with both bits set.
  EXPECT_EQ(opts.sws_flags(), static_cast<std::uint32_t>(SWS_BILINEAR | SWS_ACCURATE_RND));

  // A value that slipped past opt_default (set straight into the dictionary) is reported.
  AVDictionary* d = opts.sws_dict();
  avutil::av_dict_set(&d, "sws_flags", "no_such_flag", 0);
  // av_dict_set works through a pointer to the dictionary pointer and may change it, so the local
  // copy is handed back to the object.
  opts.Setsws_dict(d);
  LogCapture log;
  EXPECT_LT(opts.FetchSwsFlags(), 0);
  EXPECT_EQ(log.count(llError, "av_opt_eval_flags() failed"), 1);
  // A failed evaluation keeps the mask of the last good one.
  EXPECT_EQ(opts.sws_flags(), static_cast<std::uint32_t>(SWS_BILINEAR | SWS_ACCURATE_RND));
}

TEST_F(OptionsTest, DebugOptionRaisesTheLoggerToDebugLevel) {
  // The level belongs to the logger that GetLogger() returns, not to the fixture, so it is saved
  // here and put back at the end for the tests that follow.
  const TLogLevel saved = GetLogger()->LogLevel();
  GetLogger()->SetLogLevel(llInfo);
  ASSERT_EQ(opts.opt_default("debug", "pict"), 0);
  EXPECT_EQ(GetLogger()->LogLevel(), llDebug);
  EXPECT_EQ(Get(opts.codec_opts(), "debug"), "pict");

  // Lowered again, since the level is already at debug from the first half and "fdebug" must be
  // seen to raise it by itself.
  GetLogger()->SetLogLevel(llInfo);
  ASSERT_EQ(opts.opt_default("fdebug", "ts"), 0);
  EXPECT_EQ(GetLogger()->LogLevel(), llDebug);
  EXPECT_EQ(Get(opts.format_opts(), "fdebug"), "ts");
  GetLogger()->SetLogLevel(saved);
}

}  // namespace
}  // namespace vantor
