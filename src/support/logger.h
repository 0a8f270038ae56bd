#pragma once
// The process-wide logger: every message of the system, and the media libraries' own log output,
// goes through it to the OnLog event (on the main thread by default) and to an optional log file.
//
// Locks: the callback lock (library line assembly, the per-thread list, the previous line and its
// repeat count) is taken before the output lock (properties and delivery). FLogInfo is one shared
// record filled and delivered under the output lock.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/log_sink.h"
#include "support/base_component.h"

namespace vantor {

using TLogEvent = std::function<void(void* Sender, std::uint32_t AThreadID, TLogLevel ALogLevel, const std::string& ALogMsg)>;

struct TLogInfo {
  void* Sender = nullptr;
  std::uintptr_t ThreadID = 0;
  TLogLevel LogLevel = llInfo;
  std::string LogMsg;
};

class TFFLogger : public TFFBaseComponent {
public:
  // A second explicitly created logger is a programming error: raises
  // Exception("Allow creating only one instance of TFFLogger.").
  explicit TFFLogger(TComponent* AOwner = nullptr);
  ~TFFLogger() override;
  std::string ClassName() const override { return "TFFLogger"; }

  // Installs the media libraries' log callback; the loader calls it when libavutil is loaded.
  void InstallAVLogCallback();

  void Log(const void* Sender, TLogLevel ALogLevel, const std::string& ALogMsg);
  // printf-style overload (the run time's Format): formats only when the line would be delivered.
  void Log(const void* Sender, TLogLevel ALogLevel, const char* AFormat, ...) __attribute__((format(printf, 4, 5)));

  // "quiet", "panic" ... "trace" (any case) or a library level number; raises on an invalid number.
  void OptLogLevel(const std::string& arg);
  void ClearLogFile();

  bool Active() const;
  void SetActive(bool value);
  TLogLevel LogLevel() const;
  void SetLogLevel(TLogLevel value);
  std::string LogFile() const;
  void SetLogFile(const std::string& value);
  bool LogToFile() const;
  void SetLogToFile(bool value);
  bool TriggerEventInMainThread() const;
  void SetTriggerEventInMainThread(bool value);
  TLogEvent OnLog() const;
  void SetOnLog(TLogEvent value);
  int LogFlags() const;
  void SetLogFlags(int value);

  struct Impl;

private:
  friend struct Impl;
  friend TFFLogger* GetLogger();
  // Written under the callback lock (construction, the accessor); read at module end.
  bool FAutoCreated = false;
  // Nothing would receive output. Written under the output lock, read without it by Log and the
  // library callback.
  std::atomic<bool> FSkip {true};
  std::atomic<bool> FActive {true};                     // written under the output lock
  std::atomic<bool> FTriggerEventInMainThread {true};  // plain store by any thread
  std::atomic<int> FLogFlags {1};                      // written by the application's thread
  std::atomic<TLogLevel> FLogLevel {llInfo};           // written by the application's thread
  TLogInfo FLogInfo;                                   // guarded by the output lock
  TLogEvent FOnLog;                                    // guarded by the output lock
};

// The singleton; created (auto-created, without owner) on first use.
TFFLogger* GetLogger();

// Library level <-> TLogLevel.
int LibraryLogLevel(TLogLevel level);
TLogLevel LogLevelFromLibrary(int level);

// Level names: "Warning" for the log file, "warning" for OptLogLevel.
const char* LogLevelName(TLogLevel level);
const char* OptLogLevelName(TLogLevel level);

// The media libraries' log callback (av_log_set_callback's signature), installed by
// InstallAVLogCallback. Runs on any thread of the libraries.
void AVLogCallback(void* avcl, int level, const char* fmt, va_list vl);

}  // namespace vantor
