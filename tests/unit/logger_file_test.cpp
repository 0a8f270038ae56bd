// The logger's log file: line format, appending, the write lock, closing on changes, ClearLogFile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "support/logger.h"

namespace vantor {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// True when a writer that asks for the log file's lock would get it now.
bool LockIsFree(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

void Lib(int level, const char* fmt, ...) {
  va_list vl;
  va_start(vl, fmt);
  AVLogCallback(nullptr, level, fmt, vl);
  va_end(vl);
}

class LoggerFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A folder of its own: test executables run in parallel.
    std::string pattern = (std::filesystem::temp_directory_path() / "vantor_logger_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    path = dir + "/vantor.log";
    logger = std::make_unique<TFFLogger>();
    logger->SetTriggerEventInMainThread(false);
  }
  void TearDown() override {
    if (logger) {
      logger->SetLogToFile(false);
      logger->SetLogFile("");
      logger.reset();
    }
    std::filesystem::remove_all(dir);
  }
  void UseFile(const std::string& file) {
    logger->SetLogFile(file);
    logger->SetLogToFile(true);
  }

  std::string dir, path;
  std::unique_ptr<TFFLogger> logger;
};

TEST_F(LoggerFileTest, LineFormat) {
  UseFile(path);  // the file alone is a receiver: no OnLog needed
  logger->Log(nullptr, llWarning, "text");
  const std::string content = ReadFile(path);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(content, m, std::regex(R"(([0-2]\d):([0-5]\d):([0-5]\d) (\d{3}) \[([0-9a-f]{8,})\] Warning: text\r\n)")))
      << content;
  EXPECT_LT(std::stoi(m[1]), 24);
  EXPECT_EQ(std::stoul(m[5], nullptr, 16), static_cast<unsigned long>(::gettid()));
}

TEST_F(LoggerFileTest, LibraryLinesUseTheLibraryLevelName) {
  UseFile(path);
  // A text of its own on every run: the same library line as the previous one would be a repeat.
  static int serial = 0;
  const int n = ++serial;
  Lib(AV_LOG_ERROR, "library says %d\n", n);
  EXPECT_TRUE(std::regex_match(ReadFile(path), std::regex(R"(\d\d:\d\d:\d\d \d{3} \[[0-9a-f]{8,}\] Error: library says )" +
                                                          std::to_string(n) + "\r\n")))
      << ReadFile(path);
}

TEST_F(LoggerFileTest, AppendsToExistingFileAndFeedsOnLogToo) {
  WriteFile(path, "old line\r\n");
  std::string seen;
  logger->SetOnLog([&seen](void*, std::uint32_t, TLogLevel, const std::string& msg) { seen += msg + ";"; });
  UseFile(path);
  logger->Log(nullptr, llError, "one");
  logger->Log(nullptr, llInfo, "two %s", "2");
  const std::string content = ReadFile(path);
  EXPECT_EQ(content.rfind("old line\r\n", 0), 0u) << content;
  EXPECT_TRUE(std::regex_match(content, std::regex("old line\r\n.* Error: one\r\n.* Info: two 2\r\n"))) << content;
  EXPECT_EQ(seen, "one;two 2;");
}

// A handler on the logging thread that logs again: the nested line is delivered and written inside
// the handler, and the outer line still reaches the handler and the file with its own text.
TEST_F(LoggerFileTest, HandlerThatLogsAgainKeepsBothLines) {
  std::string seen;
  logger->SetOnLog([this, &seen](void*, std::uint32_t, TLogLevel, const std::string& msg) {
    if (msg == "outer") logger->Log(nullptr, llError, "inner");
    seen += msg + ";";
  });
  UseFile(path);
  logger->Log(nullptr, llWarning, "outer");
  EXPECT_EQ(seen, "inner;outer;");
  EXPECT_TRUE(std::regex_match(ReadFile(path), std::regex(".* Error: inner\r\n.* Warning: outer\r\n"))) << ReadFile(path);
}

TEST_F(LoggerFileTest, OpenStreamHoldsWriteLockUntilChangedOrDestroyed) {
  UseFile(path);
  logger->Log(nullptr, llInfo, "first");
  EXPECT_FALSE(LockIsFree(path));
  logger->SetLogToFile(false);
  EXPECT_TRUE(LockIsFree(path));

  logger->SetLogToFile(true);
  logger->Log(nullptr, llInfo, "second");
  EXPECT_FALSE(LockIsFree(path));
  const std::string other = dir + "/other.log";
  logger->SetLogFile(other);
  EXPECT_TRUE(LockIsFree(path));
  logger->Log(nullptr, llInfo, "third");
  EXPECT_FALSE(LockIsFree(other));
  EXPECT_NE(ReadFile(other).find("Info: third\r\n"), std::string::npos);
  EXPECT_EQ(ReadFile(path).find("third"), std::string::npos);

  logger.reset();
  EXPECT_TRUE(LockIsFree(other));
}

TEST_F(LoggerFileTest, FileLockedByAnotherWriterGetsNoLines) {
  WriteFile(path, "");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  std::string seen;
  logger->SetOnLog([&seen](void*, std::uint32_t, TLogLevel, const std::string& msg) { seen += msg; });
  UseFile(path);
  logger->Log(nullptr, llInfo, "refused");
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_EQ(seen, "refused");  // the event still gets the line
  ::close(fd);
  logger->Log(nullptr, llInfo, "accepted");
  EXPECT_NE(ReadFile(path).find("Info: accepted\r\n"), std::string::npos);
}

TEST_F(LoggerFileTest, UnopenableFileWritesNothing) {
  std::string seen;
  logger->SetOnLog([&seen](void*, std::uint32_t, TLogLevel, const std::string& msg) { seen += msg; });
  UseFile(dir + "/missing/vantor.log");
  logger->Log(nullptr, llInfo, "still delivered");
  EXPECT_EQ(seen, "still delivered");
  EXPECT_FALSE(Exists(dir + "/missing"));
}

TEST_F(LoggerFileTest, ClearLogFileTruncatesOpenStream) {
  UseFile(path);
  logger->Log(nullptr, llInfo, "one");
  logger->Log(nullptr, llInfo, "two");
  logger->ClearLogFile();
  ASSERT_TRUE(Exists(path));
  EXPECT_EQ(ReadFile(path), "");
  logger->Log(nullptr, llInfo, "three");
  // Written from the start of the emptied file, not after a hole at the old end.
  EXPECT_TRUE(std::regex_match(ReadFile(path), std::regex(R"(\d\d:\d\d:\d\d \d{3} \[[0-9a-f]{8,}\] Info: three\r\n)")))
      << ReadFile(path).size();
}

TEST_F(LoggerFileTest, ClearLogFileWithoutOpenStreamDeletesTheFile) {
  WriteFile(path, "old\r\n");
  logger->SetLogFile(path);  // not logging to it
  logger->ClearLogFile();
  EXPECT_FALSE(Exists(path));
  logger->ClearLogFile();  // nothing left to delete: no effect

  WriteFile(path, "old\r\n");
  logger->SetLogToFile(true);  // logging to it, but no line written yet: no stream
  logger->ClearLogFile();
  EXPECT_FALSE(Exists(path));
}

}  // namespace
}  // namespace vantor
