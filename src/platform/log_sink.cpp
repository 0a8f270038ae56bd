#include "platform/log_sink.h"

#include <atomic>

namespace vantor {

namespace {
std::atomic<TLogSink> gSink {nullptr};  // written by the logger's start-up, read by any thread
}

void SetLogSink(TLogSink sink) { gSink.store(sink); }

void LogToSink(const void* sender, TLogLevel level, const std::string& message) {
  if (TLogSink sink = gSink.load()) sink(sender, level, message);
}

}  // namespace vantor
