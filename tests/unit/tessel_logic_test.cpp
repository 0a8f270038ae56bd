/*
 * Checks the demo's text helpers as plain input-to-output tables, with no window, player or media
 * file involved. Positions become clock text, a program path becomes a tag that ends up in a web
 * address, and the open dialog's filter string is split into entries that are then rewritten for
 * Qt. The expected texts are compared whole, so a changed separator, letter case or pattern order
 * fails here.
 */
#include "tessel_logic.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vantor {
namespace {

TEST(TesselLogic, FormatPositionTable) {
  struct Case {
    int64_t pts;
    const char* text;
  };
  // Positions are in microseconds. The LL suffix matters: 3,600,000,000 does not fit a 32-bit int.
  const int64_t hour = 3600LL * 1000000;
  const Case cases[] = {
      {0, "00:00:00.000"},
      {999, "00:00:00.000"},          // below a millisecond
      {1000, "00:00:00.001"},
      {59999999, "00:00:59.999"},     // truncated, never rounded up to a minute
      {3723456789LL, "01:02:03.456"},
      {25 * hour, "25:00:00.000"},    // hours are not reduced modulo 24
      {100 * hour, "100:00:00.000"},  // and widen past two digits
      {100 * hour + 59 * 60000000LL + 59999999, "100:59:59.999"},
      // Negative positions: each part truncates toward zero and keeps its sign.
      {-1000, "00:00:00.-001"},
      {-1000000, "00:00:-01.000"},
      {-3723456789LL, "-01:-02:-03.-456"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatPosition(c.pts), c.text) << "pts " << c.pts;
}

TEST(TesselLogic, FormatPositionExtremesStayWithinTheText) {
  // The most negative value is FFmpeg's "no value"; it must format without overflow.
  EXPECT_EQ(FormatPosition(INT64_MIN), "-2562047788:00:-54.-775");
  // 9223372036854775807 µs is 2562047788 whole hours plus 54775807 µs, which leaves 0 minutes, 54
  // seconds and 775 milliseconds.
  EXPECT_EQ(FormatPosition(INT64_MAX), "2562047788:00:54.775");
}

TEST(TesselLogic, SourceTagAndWebSiteAddress) {
  struct Case {
    const char* path;
    const char* tag;
  };
  // The folder and last extension go, spaces turn into underscores and square brackets vanish,
  // while parentheses stay.
  const Case cases[] = {
      {"My Player [x64]", "My_Player_x64"},
      {"My Player [x64].exe", "My_Player_x64"},
      {"/opt/Vantor Demo [beta]/Tessel Demo [x64] (2).bin", "Tessel_Demo_x64_(2)"},
      {"/usr/bin/TesselDemo", "TesselDemo"},
      {"/home/a.b/TesselDemo", "TesselDemo"},  // a dot in a folder is not an extension
      {"/x/archive.tar.gz", "archive.tar"},    // only the last extension goes
  };
  for (const Case& c : cases) EXPECT_EQ(SourceTag(c.path), c.tag) << c.path;

  // The whole address comes out in lower case, host and tag alike. The exe_ prefix does not depend
  // on the extension, as the next call, without one, shows.
  EXPECT_EQ(WebSiteAddress("https://Vantor.Example.org", "/opt/My Player [x64].exe"),
            "https://vantor.example.org/?from=exe_my_player_x64");
  EXPECT_EQ(WebSiteAddress(kTesselWebSite, "My Player [x64]"), "https://vantor.example.org/?from=exe_my_player_x64");
}

TEST(TesselLogic, FilterTextVerbatimAndItsEntries) {
  EXPECT_EQ(OpenDialogFilter(),
            "Video/Audio/Picture Files|*.3GP;*.ASF;*.AVI;*.AVM;*.AVS;*.DAT;*.FLV;*.MKV;*.MOV;*.MP4;*.MPEG;*.MPG;*.NSV;"
            "*.OGM;*.RM;*.RMVB;*.TP;*.TS;*.VOB;*.WMV;*.AAC;*.AC3;*.APE;*.DTS;*.FLAC;*.M4A;*.MKA;*.MP2;*.MP3;*.MPA;"
            "*.MPC;*.OFR;*.OGG;*.RA;*.TTA;*.WAV;*.WMA;*.BMP;*.GIF;*.JPEG;*.JPG;*.PNG;|Video Files|*.3GP;*.ASF;*.AVI;"
            "*.AVM;*.AVS;*.DAT;*.FLV;*.MKV;*.MOV;*.MP4;*.MPEG;*.MPG;*.NSV;*.OGM;*.RM;*.RMVB;*.TP;*.TS;*.VOB;*.WMV;|"
            "Audio Files|*.AAC;*.AC3;*.APE;*.DTS;*.FLAC;*.M4A;*.MKA;*.MP2;*.MP3;*.MPA;*.MPC;*.OFR;*.OGG;*.RA;*.TTA;"
            "*.WAV;*.WMA;|Picture Files|*.BMP;*.GIF;*.JPEG;*.JPG;*.PNG;|All Files|*.*");

  const std::vector<TFilterEntry> entries = ParseFilter(OpenDialogFilter());
  // Must stop the test on a mismatch, since the loop and the checks after it index by fixed
  // positions.
  ASSERT_EQ(entries.size(), 5u);
  const char* names[] = {"Video/Audio/Picture Files", "Video Files", "Audio Files", "Picture Files", "All Files"};
  // The first entry is the sum of the next three: 20 + 17 + 5 = 42. The semicolon that ends a
  // pattern list adds no empty pattern.
  const size_t counts[] = {42, 20, 17, 5, 1};
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].Description, names[i]);
    EXPECT_EQ(entries[i].Patterns.size(), counts[i]) << names[i];
  }
  EXPECT_EQ(QtNameFilter(entries[3]), "Picture Files (*.BMP *.GIF *.JPEG *.JPG *.PNG)");
  EXPECT_EQ(QtNameFilter(entries[4]), "All Files (*.*)");
}

}  // namespace
}  // namespace vantor
