// The command-line convention of the tools that parse with CLI11 (vantor-info, vantor-libs): --help
// on standard output with the usage and the exit statuses, --version, and usage errors on standard
// error prefixed with the tool's name and ending with status 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vantor {
namespace {

std::string ToolPath(const std::string& tool) { return std::string(VANTOR_BINARY_DIR) + "/tools/" + tool; }

struct THelpCase {
  std::string tool;
  std::string arg;
  std::vector<std::string> mentions;  // options and arguments the help text must list
};

TEST(ToolCli, HelpListsTheUsageTheOptionsAndTheExitStatuses) {
  const THelpCase cases[] = {
    {"vantor-info", "--help", {"Usage: vantor-info [OPTIONS] FILE...", "--libs DIR", "--verbose", "--version"}},
    {"vantor-info", "-h", {"Usage: vantor-info [OPTIONS] FILE..."}},
    {"vantor-libs", "--help", {"Usage: vantor-libs [OPTIONS] [FOLDER]", "FOLDER", "--version"}},
  };
  for (const THelpCase& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.arg);
    std::string out, err;
    EXPECT_EQ(test::RunProgram(ToolPath(c.tool), {c.arg}, out, err), 0);
    EXPECT_EQ(err, "");
    for (const std::string& m : c.mentions) EXPECT_NE(out.find(m), std::string::npos) << m << "\n" << out;
    // Every status the tool can end with is explained, usage errors included.
    const std::size_t statuses = out.find("\nExit status:\n");
    ASSERT_NE(statuses, std::string::npos) << out;
    for (const char* code : {"\n  0  ", "\n  1  ", "\n  2  usage error\n"})
      EXPECT_NE(out.find(code, statuses), std::string::npos) << code << "\n" << out;
  }
}

TEST(ToolCli, VersionIsThePacksVersion) {
  for (const std::string tool : {"vantor-info", "vantor-libs"}) {
    std::string out, err;
    EXPECT_EQ(test::RunProgram(ToolPath(tool), {"--version"}, out, err), 0) << tool;
    EXPECT_EQ(out, tool + " " VANTOR_VERSION "\n");
    EXPECT_EQ(err, "");
  }
}

struct TBadCase {
  std::string tool;
  std::vector<std::string> args;
  std::string reason;  // the first line of standard error after "<tool>: " (CLI11's wording)
};

TEST(ToolCli, UsageErrorsGoToStandardErrorWithStatusTwo) {
  const TBadCase cases[] = {
    {"vantor-info", {}, "FILE is required"},
    {"vantor-info", {"--frobnicate", "clip.mkv"}, "The following argument was not expected: --frobnicate"},
    {"vantor-info", {"--libs"}, "--libs: 1 required DIR missing"},
    {"vantor-info", {"--verbose=maybe", "clip.mkv"}, "Could not convert: --verbose = maybe"},
    {"vantor-libs", {"one", "two"}, "The following argument was not expected: two"},
    {"vantor-libs", {"--libs", "dir"}, "The following argument was not expected: --libs"},
  };
  for (const TBadCase& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += " " + a;
    SCOPED_TRACE(c.tool + joined);
    std::string out, err;
    EXPECT_EQ(test::RunProgram(ToolPath(c.tool), c.args, out, err), 2);
    EXPECT_EQ(out, "") << "nothing on standard output, the help text included";
    const std::string prefix = c.tool + ": ";
    ASSERT_EQ(err.rfind(prefix, 0), 0u) << err;
    const std::string first = err.substr(prefix.size(), err.find('\n') - prefix.size());
    EXPECT_EQ(first, c.reason);
    EXPECT_NE(err.find("\nRun '" + c.tool + " --help' for the usage.\n"), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace vantor
