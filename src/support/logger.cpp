// Interim logger: delivers system messages to OnLog on the calling thread. The library callback,
// repeat collapsing, main-thread delivery and the log file are completed in the logger's own change.
#include "support/logger.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/exception.h"

namespace vantor {

namespace {
std::recursive_mutex gOutputLock;
TFFLogger* gLogger = nullptr;
}  // namespace

int LibraryLogLevel(TLogLevel level) { return 8 * static_cast<int>(level) - 8; }

TLogLevel LogLevelFromLibrary(int level) {
  const int q = level / 8;
  if (q < -1) return llQuiet;
  if (q >= 7) return llTrace;
  return static_cast<TLogLevel>(q + 1);
}

TFFLogger::TFFLogger(TComponent* AOwner) : TFFBaseComponent(AOwner) {
  if (gLogger) throw Exception("Allow creating only one instance of TFFLogger.");
  gLogger = this;
}

TFFLogger::~TFFLogger() {
  if (gLogger == this) gLogger = nullptr;
}

TFFLogger* GetLogger() {
  if (!gLogger) {
    auto* logger = new TFFLogger(nullptr);
    logger->FAutoCreated = true;
  }
  return gLogger;
}

void TFFLogger::InstallAVLogCallback() {}

void TFFLogger::Log(const void* Sender, TLogLevel ALogLevel, const std::string& ALogMsg) {
  std::lock_guard guard(gOutputLock);
  if (!FActive || !FOnLog || ALogLevel > FLogLevel) return;
  FOnLog(const_cast<void*>(Sender), 0, ALogLevel, ALogMsg);
}

void TFFLogger::Log(const void* Sender, TLogLevel ALogLevel, const char* AFormat, ...) {
  va_list args;
  va_start(args, AFormat);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, AFormat, copy);
  va_end(copy);
  std::vector<char> buffer(n > 0 ? n + 1 : 1);
  std::vsnprintf(buffer.data(), buffer.size(), AFormat, args);
  va_end(args);
  Log(Sender, ALogLevel, std::string(buffer.data()));
}

void TFFLogger::OptLogLevel(const std::string&) {}
void TFFLogger::ClearLogFile() {}
bool TFFLogger::Active() const { return FActive; }
void TFFLogger::SetActive(bool value) { FActive = value; }
TLogLevel TFFLogger::LogLevel() const { return FLogLevel; }
void TFFLogger::SetLogLevel(TLogLevel value) { FLogLevel = value; }
std::string TFFLogger::LogFile() const { return {}; }
void TFFLogger::SetLogFile(const std::string&) {}
bool TFFLogger::LogToFile() const { return false; }
void TFFLogger::SetLogToFile(bool) {}
bool TFFLogger::TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
void TFFLogger::SetTriggerEventInMainThread(bool value) { FTriggerEventInMainThread = value; }
TLogEvent TFFLogger::OnLog() const { return FOnLog; }
void TFFLogger::SetOnLog(TLogEvent value) {
  std::lock_guard guard(gOutputLock);
  FOnLog = std::move(value);
}
int TFFLogger::LogFlags() const { return FLogFlags; }
void TFFLogger::SetLogFlags(int value) { FLogFlags = value; }

}  // namespace vantor
