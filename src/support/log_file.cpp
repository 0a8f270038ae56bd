/*
 * Writes finished log lines to a descriptor that is opened and locked on demand, and builds those
 * lines from a time, thread id, level name and text.
 */
#include "support/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace vantor {

bool TLogFileStream::Append(const std::string& fileName, const std::string& line) {
  // The file name counts only here; an open stream keeps its file until Close.
  if (FHandle < 0) {
    // O_APPEND keeps every line at the end, also after Truncate.
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // LOCK_NB fails at once instead of stalling the logging thread; FHandle stays -1, so the next
    // line tries again.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return false;
    }
    FHandle = fd;
  }
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    // A write may take only part of the line, so the loop continues with the rest.
    const ssize_t n = ::write(FHandle, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

void TLogFileStream::Truncate() {
  if (FHandle >= 0 && ::ftruncate(FHandle, 0) != 0) {
    // nothing to report to: a failure of the log file is never logged
  }
}

void TLogFileStream::Close() {
  if (FHandle >= 0) {
    ::close(FHandle);  // also releases the lock
    FHandle = -1;
  }
}

std::string FormatLogFileLine(std::uintptr_t threadID, const char* levelName, const std::string& text) {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local {};
  ::localtime_r(&now.tv_sec, &local);
  char head[64];
  // For 7:05:09, 45000000 ns and thread 42 this gives "07:05:09 045 [0000002a] ".
  std::snprintf(head, sizeof head, "%.2d:%.2d:%.2d %.3d [%.8lx] ", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(now.tv_nsec / 1000000), static_cast<unsigned long>(threadID));
  std::string line(head);
  line += levelName;
  line += ": ";
  line += text;
  line += "\r\n";
  return line;
}

}  // namespace vantor
