/*
 * Splits command-line text into words and checks both the words and the memory layout they are
 * written to. The splitter is called twice with the same text: with null pointers it only counts
 * slots and bytes, and with storage of that size it fills them in. Both calls must agree, because
 * the caller allocates from the first and the second writes without being told the size. The slot
 * count includes one extra slot with an empty text after the last word. A table of quoting cases
 * runs through this route and through the variant that returns a vector.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vantor {
namespace {

// One row of the table. Name becomes part of the test's name, so it must be unique and made of
// letters and digits; Args lists the expected words without the extra slot.
struct SplitCase {
  const char* Name;
  const char* Text;
  std::vector<std::string> Args;
};

// Runs both passes the way the option entry points do (one block: pointers, then characters) and
// checks what callers rely on in the block besides the words themselves.
std::vector<std::string> SplitIntoBlock(const char* text) {
  // Starts at -1, so a call that leaves a counter unset fails the checks below.
  int argc = -1, bytes = -1;
  SplitCommandLine(text, nullptr, nullptr, argc, bytes);
  EXPECT_GE(argc, 1);
  EXPECT_GE(bytes, 1);

  // The pointers come first because the start of the block is aligned for them, while characters
  // may start anywhere. With 8-byte pointers and argc 4, the characters begin at offset 32.
  const size_t pointerBytes = sizeof(char*) * static_cast<size_t>(argc);
  auto block = std::make_unique<char[]>(pointerBytes + static_cast<size_t>(bytes));
  char** argv = reinterpret_cast<char**>(block.get());
  char* area = block.get() + pointerBytes;
  int filledArgc = -1, filledBytes = -1;
  SplitCommandLine(text, argv, area, filledArgc, filledBytes);

  EXPECT_EQ(filledArgc, argc) << "count pass and fill pass disagree on the argument count";
  EXPECT_EQ(filledBytes, bytes) << "count pass and fill pass disagree on the byte count";

  std::vector<std::string> words;
  int usedBytes = 0;
  char* expectedStart = area;
  for (int i = 0; i < filledArgc; ++i) {
    // Words lie back to back: each starts right after the terminator of the one before it, with no
    // gaps.
    EXPECT_EQ(argv[i], expectedStart) << "argument " << i << " does not follow the previous one";
    const size_t len = std::strlen(argv[i]);
    usedBytes += static_cast<int>(len) + 1;
    expectedStart = argv[i] + len + 1;
    // The last slot is checked but not returned, so the result compares directly with the expected
    // words.
    if (i + 1 < filledArgc) words.emplace_back(argv[i]);
  }
  EXPECT_STREQ(argv[filledArgc - 1], "") << "the extra slot must hold an empty text";
  EXPECT_EQ(usedBytes, bytes) << "byte count must cover every word and terminator, the extra slot's included";
  return words;
}

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, SplitsLikeTheCRuntime) {
  const SplitCase& c = GetParam();
  EXPECT_EQ(SplitIntoBlock(c.Text), c.Args);
  EXPECT_EQ(SplitCommandLineToVector(c.Text), c.Args);
}

// The literals are C++-escaped. A run of backslashes matters only in front of a quote: each pair
// gives one backslash, and an odd one left over makes the quote literal. So the text a\\"b c" has
// one pair, gives one backslash and opens quoting: a\b c. With three backslashes before the quote
// the result is a\"b.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitCommandLineTest,
    ::testing::Values(
        SplitCase{"Empty", "", {}},
        SplitCase{"OnlyBlanksAndTabs", "  \t  \t", {}},
        SplitCase{"BlanksAndTabsSeparate", "-i\tin.mp4  -f mp4", {"-i", "in.mp4", "-f", "mp4"}},
        SplitCase{"LeadingAndTrailingBlanks", "   a b   \t", {"a", "b"}},
        SplitCase{"QuotesGroup", "\"a b\" c", {"a b", "c"}},
        SplitCase{"QuotesInsideAWord", "a\"b c\"d e", {"ab cd", "e"}},
        SplitCase{"UnterminatedQuoteRunsToTheEnd", "x \"a  b", {"x", "a  b"}},
        SplitCase{"EmptyQuotedArgument", "\"\" x", {"", "x"}},
        SplitCase{"TwoQuotesWhileQuotingGiveOneQuote", "\"a\"\"b\" c", {"a\"b", "c"}},
        SplitCase{"TwoQuotesOutsideQuotingGiveNothing", "a\"\"b", {"ab"}},
        SplitCase{"OneBackslashEscapesQuote", "a\\\"b", {"a\"b"}},
        SplitCase{"TwoBackslashesThenQuoteToggles", "a\\\\\"b c\"", {"a\\b c"}},
        SplitCase{"ThreeBackslashesThenQuote", "a\\\\\\\"b", {"a\\\"b"}},
        SplitCase{"FourBackslashesThenQuote", "\\\\\\\\\"a b\"", {"\\\\a b"}},
        SplitCase{"BackslashesWithoutQuoteAreKept", "c:\\dir\\\\x y\\", {"c:\\dir\\\\x", "y\\"}},
        SplitCase{"EscapedQuoteInsideQuotes", "\"say \\\"hi\\\"\"", {"say \"hi\""}},
        SplitCase{"BackslashBeforeEndOfText", "a \\\\", {"a", "\\\\"}},
        SplitCase{"Utf8BytesPassThrough", "é \"ü ß\" 字", {"é", "ü ß", "字"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.Name); });

TEST(SplitCommandLine, CountsOfEmptyTextAreTheExtraSlotOnly) {
  int argc = -1, bytes = -1;
  SplitCommandLine("", nullptr, nullptr, argc, bytes);
  EXPECT_EQ(argc, 1);
  EXPECT_EQ(bytes, 1);
  // A null text counts the same as an empty one.
  SplitCommandLine(nullptr, nullptr, nullptr, argc, bytes);
  EXPECT_EQ(argc, 1);
  EXPECT_EQ(bytes, 1);
}

TEST(SplitCommandLine, CountsIncludeTerminatorsAndExtraSlot) {
  int argc = 0, bytes = 0;
  SplitCommandLine("ab \"c d\" e", nullptr, nullptr, argc, bytes);
  EXPECT_EQ(argc, 4);                      // three words and the extra slot
  // Makes 10 bytes: each word with its terminator, the quotes around "c d" left out, and one
  // terminator for the extra slot.
  EXPECT_EQ(bytes, (2 + 1) + (3 + 1) + (1 + 1) + 1);
}

TEST(SplitCommandLine, OptionAtTheEndReadsEmptyValue) {
  // The caller pairs option names with the next slot; the last option finds the empty text there.
  auto words = SplitIntoBlock("-threads 2 -flags");
  ASSERT_EQ(words.size(), 3u);
  int argc = 0, bytes = 0;
  SplitCommandLine("-threads 2 -flags", nullptr, nullptr, argc, bytes);
  std::vector<char*> argv(static_cast<size_t>(argc));
  std::vector<char> area(static_cast<size_t>(bytes));
  // Here pointers and characters live in separate buffers; the splitter does not need them in one
  // block.
  SplitCommandLine("-threads 2 -flags", argv.data(), area.data(), argc, bytes);
  EXPECT_STREQ(argv[2], "-flags");
  EXPECT_STREQ(argv[3], "");
}

}  // namespace
}  // namespace vantor
