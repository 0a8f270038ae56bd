#pragma once
// The logger's log file: opened on the first line, appended to, kept open for the next lines.
#include <cstdint>
#include <string>

namespace vantor {

// One open log file. Not locked itself: the logger calls it under its output lock.
//
// Others are denied write access the Linux way: the stream holds flock(LOCK_EX | LOCK_NB) for as long
// as it is open, so a second writer that asks for the same lock (another process running the pack
// with the same LogFile) cannot open it and writes nothing; readers are unaffected.
class TLogFileStream {
public:
  TLogFileStream() = default;
  ~TLogFileStream() { Close(); }
  TLogFileStream(const TLogFileStream&) = delete;
  TLogFileStream& operator=(const TLogFileStream&) = delete;

  bool IsOpen() const { return FHandle >= 0; }
  // Appends the line, opening the file first when no stream is open (appended to when it exists,
  // created otherwise). False when the file cannot be opened or locked, or the write fails.
  bool Append(const std::string& fileName, const std::string& line);
  // Size 0; later lines start at the beginning of the file.
  void Truncate();
  void Close();

private:
  int FHandle = -1;  // file descriptor opened with O_APPEND
};

// "%s [%.8x] %s: %s\r\n" of the local time "hh:nn:ss zzz", the thread id, the level name and the text.
std::string FormatLogFileLine(std::uintptr_t threadID, const char* levelName, const std::string& text);

}  // namespace vantor
