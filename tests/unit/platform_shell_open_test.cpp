#include "platform/shell_open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/environment.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

std::string ReadWhenComplete(const std::string& path) {
  // The stand-in writes its record and then renames it into place, so a file that exists is whole.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path);
    if (in) {
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "<no record>";
}

// A stand-in "xdg-open" first in PATH records its arguments, one per line.
class ShellOpenTest : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string script = dir.file("xdg-open");
    test::WriteFile(script,
                    "#!/bin/sh\n"
                    "out=\"$(dirname \"$0\")/args\"\n"
                    "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.tmp\"\n"
                    "mv \"$out.tmp\" \"$out\"\n");
    ::chmod(script.c_str(), 0755);
    oldPath = GetEnv("PATH").value_or("/usr/bin:/bin");
    SetEnv("PATH", dir.path() + ":" + oldPath);
  }
  void TearDown() override { SetEnv("PATH", oldPath); }

  test::TempDir dir;
  std::string oldPath;
};

TEST_F(ShellOpenTest, AddressReachesXdgOpenAsOneUninterpretedArgument) {
  // Blanks, quotes, ";", "$(...)" and "&" would split or run something if a shell saw them.
  const std::string marker = dir.file("injected");
  const std::string address = "https://vantor.example.org/?from=a b&c='d';touch " + marker + " $(touch " + marker + ")";
  ASSERT_TRUE(ShellOpen(address));
  EXPECT_EQ(ReadWhenComplete(dir.file("args")), "1\n" + address + "\n");
  EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "a shell interpreted the address";
}

TEST_F(ShellOpenTest, RefusesWhatXdgOpenWouldNotTakeAsAnAddress) {
  EXPECT_FALSE(ShellOpen(""));
  EXPECT_FALSE(ShellOpen("--help"));
  EXPECT_FALSE(ShellOpen("-x"));
}

TEST_F(ShellOpenTest, MissingProgramIsReportedAsFailure) {
  SetEnv("PATH", dir.path());
  ::unlink(dir.file("xdg-open").c_str());
  EXPECT_FALSE(ShellOpen("https://vantor.example.org"));
  EXPECT_FALSE(SpawnDetached("vantor-no-such-program", {"x"}));
}

}  // namespace
}  // namespace vantor
