/*
 * Checks how numeric error codes become readable text, at two levels. FindErrorItem gives the raw
 * table row for a code, or null, while error_text gives the finished message, with a numbered
 * fallback and an optional prefix. The two can differ for the same code, so the tests state which
 * level they expect. Most tests walk a list of code and text pairs and print the code on failure;
 * one sweeps a range of errno values instead. They change no shared state, so they can run in any
 * order.
 */
#include "support/error_texts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <map>
#include <string>

extern "C" {
#include <libavutil/error.h>
}

namespace vantor {
namespace {

struct CodeCase {
  int code;
  // A plain C string: comparing it with a std::string goes by content, but comparing it with
  // another char pointer needs EXPECT_STREQ.
  const char* text;
};

// The tagged codes as the installed headers define them: catches a mistyped number in the table.
TEST(ErrorTextTest, TaggedCodesMatchTheLibraryDefinitions) {
  const CodeCase cases[] = {
      {AVERROR_BSF_NOT_FOUND, "Bitstream filter not found"},
      {AVERROR_BUG, "Internal bug, should not have happened"},
      {AVERROR_BUG2, "Internal bug, should not have happened"},
      {AVERROR_BUFFER_TOO_SMALL, "Buffer too small"},
      {AVERROR_DECODER_NOT_FOUND, "Decoder not found"},
      {AVERROR_DEMUXER_NOT_FOUND, "Demuxer not found"},
      {AVERROR_ENCODER_NOT_FOUND, "Encoder not found"},
      {AVERROR_EOF, "End of file"},
      {AVERROR_EXIT, "Immediate exit requested"},
      {AVERROR_EXTERNAL, "Generic error in an external library"},
      {AVERROR_FILTER_NOT_FOUND, "Filter not found"},
      {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
      {AVERROR_MUXER_NOT_FOUND, "Muxer not found"},
      {AVERROR_OPTION_NOT_FOUND, "Option not found"},
      {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg, patches welcome"},
      {AVERROR_PROTOCOL_NOT_FOUND, "Protocol not found"},
      {AVERROR_STREAM_NOT_FOUND, "Stream not found"},
      {AVERROR_UNKNOWN, "Unknown error occurred"},
      {AVERROR_EXPERIMENTAL,
       "Requested feature is flagged experimental. Set strict_std_compliance if you really want to use it."},
      {AVERROR_INPUT_CHANGED,
       "Input changed between calls. Reconfiguration is required. (can be OR-ed with AVERROR_OUTPUT_CHANGED)"},
      {AVERROR_OUTPUT_CHANGED,
       "Output changed between calls. Reconfiguration is required. (can be OR-ed with AVERROR_INPUT_CHANGED)"},
      {AVERROR_HTTP_BAD_REQUEST, "HTTP or RTSP error: bad request(400)"},
      {AVERROR_HTTP_UNAUTHORIZED, "HTTP or RTSP error: unauthorized(401)"},
      {AVERROR_HTTP_FORBIDDEN, "HTTP or RTSP error: forbidden(403)"},
      {AVERROR_HTTP_NOT_FOUND, "HTTP or RTSP error: not found(404)"},
      {AVERROR_HTTP_OTHER_4XX, "HTTP or RTSP error: other error(4xx)"},
      {AVERROR_HTTP_SERVER_ERROR, "HTTP or RTSP error: server error(5xx)"},
  };
  for (const CodeCase& c : cases) {
    EXPECT_EQ(error_text(c.code), c.text) << c.code;
    const TErrorItem* item = FindErrorItem(c.code);
    // Stops the test here, because the pointer arithmetic below is meaningless on a null item.
    ASSERT_NE(item, nullptr) << c.code;
    const auto rows = ErrorTable();
    // One-based row number, found from the item's distance to the start of the table. This only
    // works because FindErrorItem returns a pointer into the same array that ErrorTable exposes,
    // not a copy.
    const auto row = item - rows.data() + 1;
    // The 27 codes above fill the 27 rows from 63 to 89. A match outside that block would mean
    // another row with the same number is found first. Adding or removing a row before the block
    // shifts both bounds.
    EXPECT_GE(row, 63) << c.code;
    EXPECT_LE(row, 89) << c.code;
  }
}

TEST(ErrorTextTest, TableRowsAndFirstRowWins) {
  ASSERT_EQ(ErrorTable().size(), 174u);
  // These are raw table texts for literal numbers, independent of the platform's errno values. One
  // meaning can sit under two numbers: -4 and -10004 both read "Interrupted function call".
  const CodeCase cases[] = {
      {-10004, "Interrupted function call"},
      {-4, "Interrupted function call"},
      {-22, "Invalid argument / Invalid data found when processing input"},
      {-10022, "Invalid argument / Invalid data found when processing input"},
      {-10035, "WSAEWOULDBLOCK"},
      {-10112, "WSAEREFUSED"},
      {-2, "No such file or directory"},
      {-15, "Unknown error"},
      // Duplicated codes: the earlier "Unknown error" rows shadow the later ones.
      {-101, "Unknown error"},
      {-44, "Unknown error"},
      {-138, "Connection timed out"},
      {-133, "Owner died"},
  };
  for (const CodeCase& c : cases) {
    const TErrorItem* item = FindErrorItem(c.code);
    ASSERT_NE(item, nullptr) << c.code;
    // Compares characters; EXPECT_EQ would compare the two addresses.
    EXPECT_STREQ(item->msg, c.text) << c.code;
  }
  // Codes without a row give null rather than a placeholder item, so callers must test the result.
  // The fallback wording comes from error_text.
  EXPECT_EQ(FindErrorItem(-1), nullptr);
  EXPECT_EQ(FindErrorItem(0), nullptr);
  EXPECT_EQ(FindErrorItem(7), nullptr);
  for (const TErrorItem& item : ErrorTable()) EXPECT_NE(std::string(item.msg), "") << item.err;
}

// The libraries here build AVERROR(e) from this platform's errno values; each must read its meaning.
TEST(ErrorTextTest, PlatformErrnoCodesReadTheirMeaning) {
  // On Linux ENETUNREACH is 101, and error_text must read "Network is unreachable" for -101 even
  // though the first table row for -101 says "Unknown error". A bare table lookup would therefore
  // fail this list.
  const CodeCase cases[] = {
      {AVERROR(ENOENT), "No such file or directory"},
      {AVERROR(EINTR), "Interrupted function call"},
      {AVERROR(EIO), "I/O error"},
      {AVERROR(EAGAIN), "Resource temporarily unavailable / Try again"},
      {AVERROR(ENOMEM), "Not enough space / Out of memory"},
      {AVERROR(EACCES), "Permission denied"},
      {AVERROR(EINVAL), "Invalid argument / Invalid data found when processing input"},
      {AVERROR(EPIPE), "Broken pipe"},
      {AVERROR(ERANGE), "Math result not representable"},
      {AVERROR(EDEADLK), "Resource deadlock avoided"},
      {AVERROR(ENAMETOOLONG), "File name too long"},
      {AVERROR(ENOSYS), "Function not implemented"},
      {AVERROR(ENOTEMPTY), "Directory not empty"},
      {AVERROR(ELOOP), "Too many symbolic links encountered"},
      {AVERROR(EILSEQ), "Illegal byte sequence"},
      {AVERROR(EPROTO), "Protocol error"},
      {AVERROR(EOVERFLOW), "Value too large for defined data type"},
      {AVERROR(ENOTSOCK), "Socket operation on non-socket"},
      {AVERROR(EOPNOTSUPP), "Operation not supported on transport endpoint"},
      {AVERROR(EADDRINUSE), "Address already in use"},
      {AVERROR(EADDRNOTAVAIL), "Cannot assign requested address"},
      {AVERROR(ENETUNREACH), "Network is unreachable"},
      {AVERROR(ECONNRESET), "Connection reset by peer"},
      {AVERROR(ETIMEDOUT), "Connection timed out"},
      {AVERROR(ECONNREFUSED), "Connection refused"},
      {AVERROR(EHOSTUNREACH), "No route to host"},
      {AVERROR(EHOSTDOWN), "Host is down"},
      {AVERROR(ESHUTDOWN), "Cannot send after transport endpoint shutdown"},
      {AVERROR(EINPROGRESS), "Operation now in progress"},
      {AVERROR(ECANCELED), "Operation Canceled"},
      {AVERROR(ENOTRECOVERABLE), "State not recoverable"},
      // No row shares these meanings: the fallback, not another errno's text.
      {AVERROR(EPERM), "Error number -1 occurred"},
      {AVERROR(ENOMSG), "Error number -42 occurred"},
      {AVERROR(EKEYREJECTED), "Error number -129 occurred"},
  };
  for (const CodeCase& c : cases) EXPECT_EQ(error_text(c.code), c.text) << c.code;
}

// Every distinct errno value reads a text no other errno value reads (aliases share a value).
TEST(ErrorTextTest, NoTwoErrnoValuesShareAText) {
  std::map<std::string, int> seen;
  // 133 is the highest errno number on Linux, where AVERROR(e) is simply -e.
  for (int e = 1; e <= 133; ++e) {
    const std::string text = error_text(AVERROR(e));
    // "Unknown error" may be shared by several codes, and the fallback contains the number itself,
    // so neither says anything about two errno values being confused.
    if (text == "Unknown error" || text.starts_with("Error number ")) continue;
    // When the text is already present, emplace leaves the map unchanged and returns the existing
    // entry, so it->second is the errno that read the text first.
    const auto [it, inserted] = seen.emplace(text, e);
    EXPECT_TRUE(inserted) << "errno " << e << " and " << it->second << " both read \"" << text << "\"";
  }
  // Keeps the test from passing emptily: if most codes were skipped above, hardly any texts would
  // have been compared.
  EXPECT_GT(seen.size(), 60u);
}

TEST(ErrorTextTest, FallbackAndPrefix) {
  // An empty prefix must add no ": " separator. Code 10004 has to reach the fallback although
  // -10004 has a row, so the sign counts in the lookup. INT_MIN has no positive counterpart in
  // int, so its text must be formed without negating it.
  struct Case {
    const char* prefix;
    int code;
    const char* text;
  } cases[] = {
      {"", 7, "Error number 7 occurred"},
      {"", 0, "Error number 0 occurred"},
      {"", -1, "Error number -1 occurred"},
      {"", -139, "Error number -139 occurred"},
      {"", INT_MIN, "Error number -2147483648 occurred"},
      {"", INT_MAX, "Error number 2147483647 occurred"},
      {"", 10004, "Error number 10004 occurred"},
      {"movie.mp4", 7, "movie.mp4: Error number 7 occurred"},
      {"swr_convert() failed", AVERROR(ENOMEM), "swr_convert() failed: Not enough space / Out of memory"},
      {"configure_video_filters() failed", AVERROR_EOF, "configure_video_filters() failed: End of file"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(c.prefix, c.code), c.text) << c.prefix << " " << c.code;
  // The one-argument form must equal the two-argument form with an empty prefix.
  EXPECT_EQ(error_text(AVERROR_EOF), error_text("", AVERROR_EOF));
}

}  // namespace
}  // namespace vantor
