// The command-line convention of the tools for people, which all parse with CLI11: --help on
// standard output with the usage and the exit statuses, --version, and usage errors on standard
// error prefixed with the tool's name and ending with status 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vantor {
namespace {

// Runs the built command-line tools as child processes and compares exit status, standard output
// and standard error with expected text. Help and usage errors are table-driven, one run per row,
// while the version test loops over the tool names. Every run goes through ToolPath and
// test::RunProgram, which hands back the two output streams separately, so text on the wrong
// stream is noticed. The tests share no state and can run in any order, but the tools must have
// been built under VANTOR_BINARY_DIR first.
std::string ToolPath(const std::string& tool) { return std::string(VANTOR_BINARY_DIR) + "/tools/" + tool; }

// One help run. The table holds a full row for the long flag and a short one for -h, which only
// has to show the same usage line.
struct THelpCase {
  std::string tool;
  std::string arg;
  // Each text is searched for separately, so their order in the help does not matter. A leading
  // newline in an entry ties it to the start of a line.
  std::vector<std::string> mentions;  // options and arguments the help text must list
};

TEST(ToolCli, HelpListsTheUsageTheOptionsAndTheExitStatuses) {
  const THelpCase cases[] = {
    {"vantor-info", "--help", {"Usage: vantor-info [OPTIONS] FILE...", "--libs DIR", "--verbose", "--version"}},
    {"vantor-info", "-h", {"Usage: vantor-info [OPTIONS] FILE..."}},
    {"vantor-libs", "--help", {"Usage: vantor-libs [OPTIONS] [FOLDER]", "FOLDER", "SDL", "--version"}},
    // The player's help lists its options and the keys of its window.
    {"vantor-play",
     "--help",
     {"Usage: vantor-play [OPTIONS] FILE...", "--loop-file [=N|inf]", "--loop-playlist", "audio N", "video N",
      "\n  #, _          next sound stream, next video stream", "\n  >, Enter      next file", "\n  <             previous file", "--screenshot-dir DIR", "\n  s             write the picture shown",
      "--headless", "--paused", "--start SECONDS", "--play-time SECONDS",
      "--repeat MODE", "--quit-after SECONDS", "--audio-driver DRIVER", "--volume N", "--mute", "--seek SECONDS",
      "--hr-seek MODE", "--step N", "--stats", "--version", "state psPlay", "position US", "\nKeys in the window",
      "\n  Space         pause / resume\n", "\n  Left, Right   seek 10 seconds", "\n  Down, Up      seek 60 seconds",
      "\n  .             step", "\n  ,             step to the previous picture, exactly",
      "\n  Shift+,       pause and go back to the key picture", "\n  m             mute", "\n  9, 0          volume", "\n  q, Esc        quit",
      "resized"}},
    {"vantor-play", "-h", {"Usage: vantor-play [OPTIONS] FILE"}},
    {"vantor-frames",
     "--help",
     {"Usage: vantor-frames [OPTIONS] FILE", "--at TIME", "--every SECONDS", "--keyframes", "--raw", "-o,--output DIR",
      "--version", "progress bar"}},
    {"vantor-frames", "-h", {"Usage: vantor-frames [OPTIONS] FILE"}},
    {"vantor-audio",
     "--help",
     {"Usage: vantor-audio [OPTIONS] FILE", "-o,--output OUT.wav", "--rate R", "--channels C", "--stream N",
      "--version", "progress bar"}},
    {"vantor-audio", "-h", {"Usage: vantor-audio [OPTIONS] FILE"}},
  };
  for (const THelpCase& c : cases) {
    // Adds the command, such as "vantor-info --help", to each failure message below, since all
    // rows fail at the same source lines.
    SCOPED_TRACE(c.tool + " " + c.arg);
    std::string out, err;
    // A non-fatal check, so a wrong status still lets the text checks report what the tool
    // printed.
    EXPECT_EQ(test::RunProgram(ToolPath(c.tool), {c.arg}, out, err), 0);
    EXPECT_EQ(err, "");
    for (const std::string& m : c.mentions) EXPECT_NE(out.find(m), std::string::npos) << m << "\n" << out;
    // Every status the tool can end with is explained, usage errors included.
    const std::size_t statuses = out.find("\nExit status:\n");
    // Fatal, because the position found here is where the next searches start. It leaves the whole
    // test, so later rows are not run either.
    ASSERT_NE(statuses, std::string::npos) << out;
    // Searching from the heading on keeps a similar line earlier in the help from counting.
    // Statuses 0 and 1 may have any explanation, while the text for 2 is fixed up to the end of
    // its line.
    for (const char* code : {"\n  0  ", "\n  1  ", "\n  2  usage error\n"})
      EXPECT_NE(out.find(code, statuses), std::string::npos) << code << "\n" << out;
  }
}

TEST(ToolCli, VersionIsThePacksVersion) {
  // The list holds C strings. Declaring the loop variable as std::string converts each one, which
  // the concatenation below needs.
  for (const std::string tool : {"vantor-info", "vantor-libs", "vantor-play", "vantor-frames", "vantor-audio"}) {
    std::string out, err;
    EXPECT_EQ(test::RunProgram(ToolPath(tool), {"--version"}, out, err), 0) << tool;
    // The macro must expand to a string literal: the compiler joins it with the literals around it
    // before the + is applied. The comparison is exact, so one extra line of output fails.
    EXPECT_EQ(out, tool + " " VANTOR_VERSION "\n");
    EXPECT_EQ(err, "");
  }
}

// One command line that must be refused before any work is done on a file. The rows name clips
// such as clip.mkv that the test never creates.
struct TBadCase {
  std::string tool;
  // Each element is one argument, so a value may contain a space, as "-frobnicate 1" does, or be
  // empty, as the one after -o is.
  std::vector<std::string> args;
  std::string reason;  // the first line of standard error after "<tool>: " (CLI11's wording)
};

TEST(ToolCli, UsageErrorsGoToStandardErrorWithStatusTwo) {
  const TBadCase cases[] = {
    {"vantor-info", {}, "FILE is required"},
    {"vantor-info", {"--frobnicate", "clip.mkv"}, "The following argument was not expected: --frobnicate"},
    {"vantor-info", {"--libs"}, "--libs: 1 required DIR missing"},
    {"vantor-info", {"--verbose=maybe", "clip.mkv"}, "Could not convert: --verbose = maybe"},
    {"vantor-libs", {"/", "two"}, "The following argument was not expected: two"},
    {"vantor-libs", {"--libs", "/"}, "The following argument was not expected: --libs"},
    // A folder that is not there would silently mean the system's libraries.
    {"vantor-libs", {"/no/such/folder"}, "FOLDER: Directory does not exist: /no/such/folder"},
    {"vantor-play", {}, "FILE is required"},
    {"vantor-play", {"--loop-file=twice", "a.mkv", "b.mkv"}, "--loop-file: not a count (N or inf): twice"},
    {"vantor-play", {"--loop-file=-1", "a.mkv"}, "--loop-file: not a count (N or inf): -1"},
    {"vantor-play", {"--speed"}, "--speed: 1 required X missing"},
    {"vantor-play", {"--volume", "101", "clip.mkv"}, "--volume: Value 101 not in range 0 to 100"},
    {"vantor-play", {"--repeat", "forever", "clip.mkv"}, "--repeat: forever not in {none,stop,loop,pause,rewind}"},
    {"vantor-play", {"--start", "nan", "clip.mkv"}, "--start: Value nan is not a finite number"},
    {"vantor-play", {"--hr-seek", "always", "clip.mkv"}, "--hr-seek: always not in {yes,no,absolute}"},
    {"vantor-play", {"--quit-after", "soon", "clip.mkv"}, "--quit-after: Value soon is not a finite number"},
    {"vantor-play", {"--step", "-1", "clip.mkv"}, "--step: Value -1 not in range 0 to 1000000"},
    // Judged by the player once the media libraries are loaded, reported the same way.
    {"vantor-play", {"--options", "-frobnicate 1", "clip.mkv"}, "--options: not accepted: -frobnicate 1"},
    {"vantor-frames", {"clip.mkv"}, "Exactly 1 option from [--at,--every,--keyframes] is required"},
    {"vantor-frames",
     {"clip.mkv", "--keyframes", "--at", "1"},
     "Exactly 1 option from [--at,--every,--keyframes] is required and 2 were given"},
    {"vantor-frames", {"clip.mkv", "--at"}, "--at: 1 required TIME missing"},
    {"vantor-frames",
     {"clip.mkv", "--at", "1", "99:99:99"},
     "--at: invalid time 99:99:99 (seconds (12.5), or [HH:]MM:SS[.mmm] with minutes and seconds below 60)"},
    {"vantor-frames", {"clip.mkv", "--every", "0"}, "--every: not a number of seconds above 0 (at least 0.000001): 0"},
    {"vantor-frames", {"clip.mkv", "--keyframes", "-o"}, "--output: 1 required DIR missing"},
    {"vantor-audio", {"clip.mkv"}, "--output is required"},
    {"vantor-audio", {"clip.mkv", "-o", ""}, "--output: the output file name is empty"},
    {"vantor-audio", {"clip.mkv", "-o", "x.wav", "--rate", "abc"}, "--rate: Value abc not in range 1000 to 384000"},
    {"vantor-audio", {"clip.mkv", "-o", "x.wav", "--channels", "9"}, "--channels: Value 9 not in range 1 to 8"},
    {"vantor-audio", {"clip.mkv", "-o", "x.wav", "two.mkv"}, "The following argument was not expected: two.mkv"},
  };
  for (const TBadCase& c : cases) {
    std::string joined;
    // Every argument brings its own leading space, so the trace reads like the typed command, and
    // a row without arguments shows the bare tool name.
    for (const std::string& a : c.args) joined += " " + a;
    SCOPED_TRACE(c.tool + joined);
    std::string out, err;
    EXPECT_EQ(test::RunProgram(ToolPath(c.tool), c.args, out, err), 2);
    EXPECT_EQ(out, "") << "nothing on standard output, the help text included";
    const std::string prefix = c.tool + ": ";
    // rfind with position 0 can match only at the very start, which makes it a starts-with test.
    // It is fatal because substr below throws when the text is shorter than the prefix, as an
    // empty standard error would be.
    ASSERT_EQ(err.rfind(prefix, 0), 0u) << err;
    // Cuts out the rest of the first line. For "vantor-info: FILE is required" the prefix is 13
    // characters and the newline stands at 29, so 16 characters are taken. Without a newline the
    // count becomes huge and substr takes everything left.
    const std::string first = err.substr(prefix.size(), err.find('\n') - prefix.size());
    EXPECT_EQ(first, c.reason);
    // The newline in front requires the hint to start a line of its own after the reason. Other
    // lines may stand between the two.
    EXPECT_NE(err.find("\nRun '" + c.tool + " --help' for the usage.\n"), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace vantor
