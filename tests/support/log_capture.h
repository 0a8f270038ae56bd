#pragma once
// Collects the logger's lines for the duration of a test: delivery on the logging thread, every level.
#include <cstdarg>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "support/logger.h"

namespace vantor::test {

namespace detail {
inline void LibraryLog(int level, const char* fmt, ...) {
  va_list vl;
  va_start(vl, fmt);
  vantor::AVLogCallback(nullptr, level, fmt, vl);
  va_end(vl);
}
}  // namespace detail

// The logger collapses a library line equal to the previous one, whichever test logged that one. The
// flush form settles any run of repeats and forgets the previous line, so that a test's first library
// line is always delivered (under --gtest_repeat and --gtest_shuffle too). Call it with a receiver set.
inline void ForgetPreviousLibraryLine() { detail::LibraryLog(AV_LOG_QUIET, "%s", static_cast<const char*>(nullptr)); }

class LogCapture {
public:
  struct Line {
    vantor::TLogLevel level;
    std::string text;
    const void* sender = nullptr;  // the object that logged it (nullptr for the libraries)
  };

  LogCapture() {
    auto* logger = vantor::GetLogger();
    saved_level_ = logger->LogLevel();
    saved_main_thread_ = logger->TriggerEventInMainThread();
    logger->SetTriggerEventInMainThread(false);
    logger->SetLogLevel(vantor::llTrace);
    logger->SetOnLog([this](void* sender, std::uint32_t, vantor::TLogLevel level, const std::string& text) {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.push_back({level, text, sender});
    });
    ForgetPreviousLibraryLine();
    clear();
  }
  ~LogCapture() {
    auto* logger = vantor::GetLogger();
    logger->SetOnLog(nullptr);
    logger->SetLogLevel(saved_level_);
    logger->SetTriggerEventInMainThread(saved_main_thread_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // A copy: playback threads may deliver lines while the test reads them.
  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.clear();
  }
  // The first line equal to `text`, if any.
  std::optional<Line> find(const std::string& text) const {
    for (const auto& l : lines())
      if (l.text == text) return l;
    return std::nullopt;
  }
  // Number of lines equal to `text` at `level`.
  int count(vantor::TLogLevel level, const std::string& text) const {
    int n = 0;
    for (const auto& l : lines())
      if (l.level == level && l.text == text) ++n;
    return n;
  }
  int count_level(vantor::TLogLevel level) const {
    int n = 0;
    for (const auto& l : lines())
      if (l.level == level) ++n;
    return n;
  }

private:
  mutable std::mutex lock_;
  std::vector<Line> lines_;  // guarded by lock_; written by whichever thread logs
  vantor::TLogLevel saved_level_;
  bool saved_main_thread_;
};

}  // namespace vantor::test
