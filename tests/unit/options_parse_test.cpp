// TFFOptions::parse_options: the option table, "no" booleans, media-library options among them, and
// how missing arguments, unknown options and stray words are reported in both modes.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "loader/av_api.h"
#include "loader/ff_loader.h"
#include "platform/exception.h"
#include "support/log_capture.h"
#include "support/options.h"

namespace vantor {
namespace {

using test::LogCapture;

// Parses short command lines against a small option table and checks which group each option lands
// in, what goes to the library dictionaries and what is logged. The fixture loads the libraries
// once, gives each test a fresh parse context, and keeps the argument strings alive behind the
// pointer array handed to the parser. Tests then flatten the resulting groups into plain strings
// and look for log texts in a LogCapture, which has to exist before the parse whose output it
// counts. A context serves one parse, so a test that parses again must renew it first.
const TOptionDef kTable[] = {
    {"x", OPT_HAS_ARG, {nullptr}, "set x", "value"},
    {"fast", OPT_BOOL, {nullptr}, "go fast", nullptr},
    {"plain", 0, {nullptr}, "no argument, not boolean", nullptr},
    {"i", OPT_HAS_ARG | OPT_INPUT, {nullptr}, "input file", "file"},
    {"loop", OPT_HAS_ARG | OPT_PERFILE, {nullptr}, "loop count", "n"},
    {"o", OPT_HAS_ARG | OPT_OUTPUT, {nullptr}, "output file", "file"},
    {nullptr, 0, {nullptr}, nullptr, nullptr},
};

// Plain-text form of one parsed option. The definition and the key differ when the word carried
// more than the name: "loop:v" is matched by "loop", "nofast" by "fast".
struct Expected {
    std::string def;  // name of the matched definition
    std::string key;
    std::string val;
};

// Copies the options in the order they were stored, so a comparison also checks their sequence.
std::vector<Expected> Flatten(const TOptionGroup& g) {
  std::vector<Expected> out;
  for (const auto& o : g.opts) out.push_back({o.opt->name, o.key, o.val});
  return out;
}

// EXPECT_EQ on vectors of Expected needs this operator, and GoogleTest finds PrintTo by argument
// lookup to show a mismatch in readable form.
bool operator==(const Expected& a, const Expected& b) { return a.def == b.def && a.key == b.key && a.val == b.val; }
void PrintTo(const Expected& e, std::ostream* os) { *os << e.def << "/" << e.key << "=" << e.val; }

// Returns nullopt for a missing key, which keeps it apart from an entry with an empty value. A
// null dictionary counts as empty, and the value is copied because the entry belongs to the
// dictionary.
std::optional<std::string> Get(AVDictionary* d, const char* key) {
  const AVDictionaryEntry* e = avutil::av_dict_get(d, key, nullptr, 0);
  if (!e) return std::nullopt;
  return std::string(e->value);
}

class ParseOptionsTest : public ::testing::Test {
protected:
  // The dictionary calls go through functions taken from the loaded libraries, so loading has to
  // succeed before any test of this suite runs.
  static void SetUpTestSuite() {
    ASSERT_TRUE(FFLoader->Load(DecoderLibraries)) << FFLoader->LastErrMsg();
  }
  void SetUp() override { opts.init_parse_context(); }

  int Parse(std::vector<std::string> args, bool returnOnInvalid) {
    // The strings reach their final place before c_str() is taken, since moving them later could
    // invalidate the pointers. Both vectors are members, so the pointers last until the next
    // Parse.
    storage_ = std::move(args);
    argv_.clear();
    for (auto& a : storage_) argv_.push_back(a.c_str());
    // The closing null is not part of the count passed on. There is no program name either: the
    // first element is already an option.
    argv_.push_back(nullptr);
    return opts.parse_options(nullptr, static_cast<int>(storage_.size()), argv_.data(), kTable, nullptr,
                              returnOnInvalid);
  }

  TFFOptions opts;
  std::vector<std::string> storage_;
  std::vector<const char*> argv_;
};

TEST_F(ParseOptionsTest, SortsTableOptionsIntoGroupsAndHandsOverLibraryOptions) {
  LogCapture log;
  // One line covers each route: options for input, output or a single file go to the file group,
  // other table options to the global group, and -threads and -probesize, which the table lacks,
  // to the library dictionaries.
  ASSERT_EQ(Parse({"-x", "5", "-fast", "-nofast", "-plain", "-threads", "2", "-i", "in.mkv", "-loop:v", "3",
                   "-probesize", "5000", "-o", "out.mkv"},
                  true),
            0);
  const TOptionParseContext& ctx = *opts.OptionParseContext();
  // A boolean gets "1", or "0" when written with "no"; an option without an argument that is not a
  // boolean also gets "1". Both uses of fast are kept, in order.
  EXPECT_EQ(Flatten(ctx.global_opts),
            (std::vector<Expected>{{"x", "x", "5"}, {"fast", "fast", "1"}, {"fast", "nofast", "0"}, {"plain", "plain", "1"}}));
  EXPECT_EQ(ctx.global_opts.nb_opts, 4);
  EXPECT_EQ(Flatten(ctx.file_opts),
            (std::vector<Expected>{{"i", "i", "in.mkv"}, {"loop", "loop:v", "3"}, {"o", "o", "out.mkv"}}));
  EXPECT_EQ(ctx.file_opts.nb_opts, 3);

  // The library options moved to the file group; the store starts over with its initial entry.
  EXPECT_EQ(Get(ctx.file_opts.codec_opts, "threads"), "2");
  EXPECT_EQ(Get(ctx.file_opts.format_opts, "probesize"), "5000");
  EXPECT_EQ(Get(ctx.file_opts.sws_dict, "flags"), "bicubic");
  // Null shows that the dictionaries were moved and not copied, so a later parse cannot inherit
  // them.
  EXPECT_EQ(opts.codec_opts(), nullptr);
  EXPECT_EQ(opts.format_opts(), nullptr);
  EXPECT_EQ(Get(opts.sws_dict(), "flags"), "bicubic");

  EXPECT_EQ(log.count(llDebug, "Parsing the options.\n"), 1);
  EXPECT_EQ(log.count(llDebug, "Reading option \"-x\" ... "), 1);
  EXPECT_EQ(log.count(llDebug, "Reading option \"5\" ... "), 0);  // consumed as the value of -x
  EXPECT_EQ(log.count(llDebug, "matched as option \"x\" (set x) with argument \"5\".\n"), 1);
  EXPECT_EQ(log.count(llDebug, "matched as option \"fast\" (go fast) with argument \"1\".\n"), 1);
  // The negated form logs its 0 without quotes, unlike the "1" above.
  EXPECT_EQ(log.count(llDebug, "matched as option \"fast\" (go fast) with argument 0.\n"), 1);
  EXPECT_EQ(log.count(llDebug, "matched as AVOption \"threads\" with argument \"2\".\n"), 1);
  EXPECT_EQ(log.count(llDebug, "Finished parsing the options.\n"), 1);
  EXPECT_EQ(log.count_level(llError), 0);
}

TEST_F(ParseOptionsTest, MissingArgumentFails) {
  LogCapture log;
  // -x is the last word, so nothing is left to serve as its value. The parse ends there even
  // though stopping on invalid options is off.
  EXPECT_EQ(Parse({"-fast", "-x"}, false), AVERROR(EINVAL));
  EXPECT_EQ(log.count(llError, "Missing argument for option \"x\".\n"), 1);
  EXPECT_EQ(log.count(llDebug, "Finished parsing the options.\n"), 0);
}

TEST_F(ParseOptionsTest, UnknownOptionStopsOnlyWhenAskedTo) {
  {
    LogCapture log;
    EXPECT_EQ(Parse({"-bogus", "7", "-fast"}, true), AVERROR_OPTION_NOT_FOUND);
    EXPECT_EQ(log.count(llError, "Unrecognized option \"bogus\".\n"), 1);
    // -fast comes after the unknown option and is not reached in this mode.
    EXPECT_TRUE(opts.OptionParseContext()->global_opts.opts.empty());
  }
  opts.init_parse_context();
  {
    // Without stopping, the word after the unknown option is examined on its own.
    LogCapture log;
    EXPECT_EQ(Parse({"-bogus", "7", "-fast"}, false), 0);
    EXPECT_EQ(log.count(llError, "Unrecognized option \"bogus\".\n"), 1);
    EXPECT_EQ(log.count(llError, "Invalid option 7 found while parsing options, ignore\n"), 1);
    // The two errors do not end the parse, so -fast is still stored.
    EXPECT_EQ(Flatten(opts.OptionParseContext()->global_opts), (std::vector<Expected>{{"fast", "fast", "1"}}));
  }
}

TEST_F(ParseOptionsTest, NoPrefixNeedsABooleanDefinition) {
  LogCapture log;
  // "plain" takes no argument but is not a boolean; "nox" names a definition with an argument.
  EXPECT_EQ(Parse({"-noplain", "-nox", "-nofast"}, false), 0);
  EXPECT_EQ(log.count(llError, "Unrecognized option \"noplain\".\n"), 1);
  EXPECT_EQ(log.count(llError, "Unrecognized option \"nox\".\n"), 1);
  // Only "nofast" qualifies, because removing "no" leaves the name of an OPT_BOOL entry. The key
  // keeps the spelling from the command line.
  EXPECT_EQ(Flatten(opts.OptionParseContext()->global_opts), (std::vector<Expected>{{"fast", "nofast", "0"}}));
}

TEST_F(ParseOptionsTest, StrayWordsInBothModes) {
  // One row per kind of stray word. A lone dash counts as a word and not as an option, and for an
  // empty word the messages leave out the part that would name it.
  struct Case {
    std::string word;
    std::string errorText;  // with AReturnOnInvalidOption
    std::string stopLine;
    std::string ignoreLine;  // without it
  } cases[] = {
      {"stray", "Failed to parse options on stray", "Failed to parse options on stray\n",
       "Invalid option stray found while parsing options, ignore\n"},
      {"-", "Failed to parse options on -", "Failed to parse options on -\n",
       "Invalid option - found while parsing options, ignore\n"},
      {"", "Failed to parse options", "Failed to parse options\n",
       "Invalid option found while parsing options, ignore\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("word \"" + c.word + "\"");
    {
      opts.init_parse_context();
      LogCapture log;
      // A stray word gives EINVAL, whereas an unknown option gives AVERROR_OPTION_NOT_FOUND. The
      // text from option_error_text() has no newline; the logged line does.
      EXPECT_EQ(Parse({"-fast", c.word, "-x", "1"}, true), AVERROR(EINVAL));
      EXPECT_EQ(option_error_text(), c.errorText);
      EXPECT_EQ(log.count(llError, c.stopLine), 1);
    }
    {
      opts.init_parse_context();
      LogCapture log;
      EXPECT_EQ(Parse({"-fast", c.word, "-x", "1"}, false), 0);
      EXPECT_EQ(log.count(llError, c.ignoreLine), 1);
      // The options on both sides of the ignored word, -fast and -x, are kept.
      EXPECT_EQ(opts.OptionParseContext()->global_opts.nb_opts, 2);
    }
  }
}

TEST_F(ParseOptionsTest, RefusedLibraryOptionEndsTheParse) {
  LogCapture log;
  // This name is recognised as a library option but refused, and that ends the parse even in the
  // mode that skips unknown options; -fast is not reached.
  EXPECT_EQ(Parse({"-srcw", "640", "-fast"}, false), AVERROR(EINVAL));
  EXPECT_EQ(log.count(llError, "Error parsing option \"srcw\" with argument \"640\".\n"), 1);
  EXPECT_TRUE(opts.OptionParseContext()->global_opts.opts.empty());
}

TEST_F(ParseOptionsTest, SecondParseNeedsAFreshContext) {
  ASSERT_EQ(Parse({"-threads", "2"}, true), 0);
  // The context still holds the result of the first parse, and parsing into it again must throw
  // instead of mixing the two.
  EXPECT_THROW(Parse({"-threads", "4"}, true), Exception);

  opts.init_parse_context();
  EXPECT_EQ(opts.OptionParseContext()->file_opts.codec_opts, nullptr);
  ASSERT_EQ(Parse({"-threads", "4"}, true), 0);
  // The value 4 comes from the second parse alone, since the renewed context started without a
  // codec dictionary.
  EXPECT_EQ(Get(opts.OptionParseContext()->file_opts.codec_opts, "threads"), "4");
}

// The part before the first colon must equal a table name in full: "loop:v:0" finds "loop", while
// the shorter "lo" and the longer "loops" find nothing. The search has no table size to go by, so
// the entry with the null name ends it.
TEST(FindOptionTest, MatchesTheNameBeforeTheFirstColonExactly) {
  EXPECT_STREQ(find_option(kTable, "loop:v:0")->name, "loop");
  EXPECT_STREQ(find_option(kTable, "i")->name, "i");
  EXPECT_EQ(find_option(kTable, "lo"), nullptr);
  EXPECT_EQ(find_option(kTable, "loops"), nullptr);
  EXPECT_EQ(find_option(kTable, ""), nullptr);
}

}  // namespace
}  // namespace vantor
