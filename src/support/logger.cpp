// The process-wide logger: system messages (Log) and the media libraries' log output (AVLogCallback)
// go to OnLog and to the optional log file.
#include "support/logger.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "loader/av_api.h"
#include "loader/ff_loader.h"
#include "platform/exception.h"
#include "platform/main_thread.h"
#include "support/log_file.h"
#include "support/log_list.h"
#include "support/text_utils.h"

namespace vantor {

namespace {

constexpr const char* kLevelNames[] = {"Quiet", "Panic", "Fatal", "Error", "Warning", "Info", "Verbose", "Debug", "Trace"};
constexpr const char* kOptLevelNames[] = {"quiet", "panic",   "fatal", "error", "warning",
                                          "info",  "verbose", "debug", "trace"};
constexpr int kLevelCount = 9;

// Thread ids and main-thread calls come from the platform layer.
std::uintptr_t CallingThreadID() { return static_cast<std::uintptr_t>(CurrentThreadID()); }

// Runs the call on the main thread and waits for it (directly when already there).
void DeliverOnMainThread(std::function<void()> call) { RunInMainThread(call); }

// ---- process-wide state -----------------------------------------------------------------------------

// Allocated once and never freed: a library thread that logs while the process ends still finds valid
// locks. Module end empties it instead.
struct LoggerState {
  // Lock order: callbackLock, then outputLock. Both are recursive, like the critical sections they
  // stand for: an OnLog handler that runs on the logging thread may log again.
  std::recursive_mutex callbackLock;  // line assembly, list, prevLine, repeatCount, moduleEnded, singleton changes
  std::recursive_mutex outputLock;    // properties, delivery, logFile, logToFile, stream

  // Changed under both locks (construction under callbackLock only, before anyone can see it);
  // read without a lock by GetLogger's fast path.
  std::atomic<TFFLogger*> singleton {nullptr};
  // Written by the application's thread when the level/flags are applied; read by the callback
  // before any lock.
  std::atomic<int> libLevel {32};
  std::atomic<int> libFlags {1};

  std::string prevLine;      // callbackLock: the previous library text when repeats are skipped
  int repeatCount = 0;       // callbackLock
  TLogList list;             // callbackLock
  bool moduleEnded = false;  // callbackLock

  std::string logFile;     // outputLock
  bool logToFile = false;  // outputLock
  TLogFileStream stream;   // outputLock
};

LoggerState& State() {
  static LoggerState* state = new LoggerState;
  return *state;
}

// Blanks and control characters off both ends.
std::string TrimText(const std::string& text) {
  std::size_t first = 0, last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

// snprintf at `used` into the rest of the buffer; `used` stays within it.
void AppendFormat(char* buffer, std::size_t size, std::size_t& used, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void AppendFormat(char* buffer, std::size_t size, std::size_t& used, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer + used, size - used, format, args);
  va_end(args);
  if (n > 0) used += std::min<std::size_t>(static_cast<std::size_t>(n), size - used - 1);
}

// The "%s" + null form: nothing to format.
bool IsFlushCall(const char* fmt, va_list vl) {
  if (std::strcmp(fmt, "%s") != 0) return false;
  va_list args;
  va_copy(args, vl);
  const char* arg = va_arg(args, const char*);
  va_end(args);
  return arg == nullptr;
}

// A library message longer than the stack buffer: formatted into a zeroed heap block after the
// prefix, the block growing by 2048 bytes per step. vsnprintf reports the length it needs, so the
// block grows straight past it instead of formatting once per step. False on a formatting error.
bool FormatLongMessage(const char* prefix, std::size_t n, const char* fmt, va_list vl, std::string& text) {
  std::size_t size = n + 4097;
  for (;;) {
    std::unique_ptr<char[]> block(new char[size]());
    va_list args;
    va_copy(args, vl);
    const int r = std::vsnprintf(block.get() + n, size - n - 1, fmt, args);
    va_end(args);
    if (r < 0) return false;
    if (static_cast<std::size_t>(r) < size - n - 1) {
      std::memcpy(block.get(), prefix, n);
      text.assign(block.get(), n + static_cast<std::size_t>(r));
      return true;
    }
    while (size - n - 1 <= static_cast<std::size_t>(r)) size += 2048;
  }
}

std::string FormatText(const char* format, va_list vl) {
  char small[512];
  va_list args;
  va_copy(args, vl);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  std::string text(static_cast<std::size_t>(n), '\0');
  va_copy(args, vl);
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  return text;
}

void WriteToLogFile(const TLogInfo& info) {  // outputLock held
  LoggerState& s = State();
  if (!s.logToFile || s.logFile.empty()) return;
  // A file that cannot be opened or written produces no line and no message.
  s.stream.Append(s.logFile, FormatLogFileLine(info.ThreadID, LogLevelName(info.LogLevel), info.LogMsg));
}

void LogSink(const void* sender, TLogLevel level, const std::string& message) {
  GetLogger()->Log(sender, level, message);
}

}  // namespace

// ---- levels -----------------------------------------------------------------------------------------

int LibraryLogLevel(TLogLevel level) { return 8 * static_cast<int>(level) - 8; }

TLogLevel LogLevelFromLibrary(int level) {
  const int q = level / 8;
  if (q < -1) return llQuiet;
  if (q >= 7) return llTrace;
  return static_cast<TLogLevel>(q + 1);
}

const char* LogLevelName(TLogLevel level) {
  return level >= 0 && level < kLevelCount ? kLevelNames[level] : "";
}

const char* OptLogLevelName(TLogLevel level) {
  return level >= 0 && level < kLevelCount ? kOptLevelNames[level] : "";
}

// ---- internals with access to the logger's fields ---------------------------------------------------

struct TFFLogger::Impl {
  static void RecomputeSkip(TFFLogger& logger) {  // outputLock held
    const LoggerState& s = State();
    logger.FSkip = !(logger.FActive && (logger.FOnLog || (s.logToFile && !s.logFile.empty())));
  }

  static void ApplyLevel(TFFLogger& logger) {
    if (!avutil::av_log_set_level) return;
    const int level = LibraryLogLevel(logger.FLogLevel);
    State().libLevel = level;
    avutil::av_log_set_level(level);
  }

  static void ApplyFlags(TFFLogger& logger) {
    State().libFlags = logger.FLogFlags.load();
    if (avutil::av_log_set_flags) avutil::av_log_set_flags(logger.FLogFlags);
  }

  // Delivers FLogInfo; `lock` holds the output lock. The handler and the line are copies: a handler
  // may log again (which refills FLogInfo) or replace OnLog (which destroys the stored handler) while
  // it runs. With TriggerEventInMainThread the output lock is released while the main thread runs
  // OnLog: holding it there would dead-lock against a main thread that logs (or reaches the callback)
  // while a worker waits for it. The main thread still runs the handlers one at a time. `logger` is
  // not touched after that release (it may be gone by then).
  static void Deliver(TFFLogger& logger, std::unique_lock<std::recursive_mutex>& lock) {
    const TLogInfo info = logger.FLogInfo;
    if (logger.FOnLog) {
      const TLogEvent handler = logger.FOnLog;
      auto call = [&handler, &info] {
        handler(info.Sender, static_cast<std::uint32_t>(info.ThreadID), info.LogLevel, info.LogMsg);
      };
      if (logger.FTriggerEventInMainThread) {
        lock.unlock();
        DeliverOnMainThread(call);
        lock.lock();
      } else {
        call();
      }
    }
    WriteToLogFile(info);
  }

  static void EmitLibraryLine(std::uintptr_t threadID, int level, std::string text) {
    LoggerState& s = State();
    std::unique_lock lock(s.outputLock);
    TFFLogger* logger = s.singleton.load();
    if (!logger || logger->FSkip) return;
    logger->FLogInfo = TLogInfo {logger, threadID, LogLevelFromLibrary(level), std::move(text)};
    Deliver(*logger, lock);
  }

  static void Callback(void* avcl, int level, const char* fmt, va_list vl) {
    LoggerState& s = State();
    if (level > s.libLevel.load(std::memory_order_relaxed)) return;
    const std::uintptr_t threadID = CallingThreadID();
    // Lines are emitted after the callback lock is released (see Deliver).
    std::vector<std::string> lines;
    {
      std::lock_guard guard(s.callbackLock);
      if (s.moduleEnded || GetLogger()->FSkip) return;
      TLogItem* item = s.list.FindOrAdd(threadID);

      char buffer[2048] = {};
      std::size_t n = 0;
      const AVClass* avc = avcl ? *static_cast<const AVClass* const*>(avcl) : nullptr;
      if (avc && item->LogMsg.empty()) {
        if (avc->parent_log_context_offset) {
          void* parent = *reinterpret_cast<void**>(static_cast<std::uint8_t*>(avcl) + avc->parent_log_context_offset);
          const AVClass* parentClass = parent ? *static_cast<const AVClass* const*>(parent) : nullptr;
          if (parentClass) AppendFormat(buffer, sizeof buffer, n, "[%s @ %p] ", parentClass->item_name(parent), parent);
        }
        AppendFormat(buffer, sizeof buffer, n, "[%s @ %p] ", avc->item_name(avcl), avcl);
      }

      std::string text;
      if (IsFlushCall(fmt, vl)) {
        text.assign(buffer, n);
      } else {
        va_list args;
        va_copy(args, vl);
        const int r = std::vsnprintf(buffer + n, sizeof buffer - n, fmt, args);
        va_end(args);
        if (r < 0) return;  // a formatting error: the fragment is dropped
        if (static_cast<std::size_t>(r) < sizeof buffer - n) {
          text.assign(buffer, n + static_cast<std::size_t>(r));
        } else {
          buffer[n] = '\0';
          if (!FormatLongMessage(buffer, n, fmt, vl, text)) return;
        }
      }

      // A repeat is a whole line: text that ends a line another thread began must not be taken for
      // the previous line, or that thread's line would lose its end and run into its next one.
      const bool skipRepeats = (s.libFlags.load() & 1) != 0;
      if (skipRepeats && item->LogMsg.empty() && !text.empty() && text.back() == '\n' && text == s.prevLine) {
        ++s.repeatCount;
        return;
      }
      if (s.repeatCount >= 3)
        lines.push_back(TrimText(s.prevLine) + " (repeated " + std::to_string(s.repeatCount) + " times)");
      else if (s.repeatCount == 2)
        lines.push_back(TrimText(s.prevLine));
      s.repeatCount = 0;
      if (skipRepeats) s.prevLine = text;

      item->LogMsg += text;
      while (item->LogMsg.find('\n') != std::string::npos) lines.push_back(take_token(item->LogMsg, "\n", true));
    }
    for (std::string& line : lines) EmitLibraryLine(threadID, level, std::move(line));
  }

  static void ModuleEnd() {
    LoggerState& s = State();
    std::lock_guard guard(s.callbackLock);
    TFFLogger* logger = s.singleton.load();
    if (logger && logger->FAutoCreated) delete logger;
    s.moduleEnded = true;
    s.list.Clear();
    s.prevLine.clear();
    s.repeatCount = 0;
    std::lock_guard output(s.outputLock);
    s.logFile.clear();
  }
};

void AVLogCallback(void* avcl, int level, const char* fmt, va_list vl) { TFFLogger::Impl::Callback(avcl, level, fmt, vl); }

// ---- construction -----------------------------------------------------------------------------------

TFFLogger::TFFLogger(TComponent* AOwner) : TFFBaseComponent(AOwner) {
  LoggerState& s = State();
  std::lock_guard guard(s.callbackLock);
  FAutoCreated = false;
  FSkip = true;
  SetActive(true);
  // An explicitly created logger replaces the auto-created one.
  if (TFFLogger* current = s.singleton.load(); current && current->FAutoCreated) delete current;
  if (s.singleton.load()) throw Exception("Allow creating only one instance of TFFLogger.");
  FTriggerEventInMainThread = true;
  SetLogFlags(s.libFlags.load());
  SetLogLevel(LogLevelFromLibrary(s.libLevel.load()));
  std::lock_guard output(s.outputLock);
  s.singleton = this;
}

TFFLogger::~TFFLogger() {
  LoggerState& s = State();
  std::lock_guard guard(s.callbackLock);
  std::lock_guard output(s.outputLock);
  if (s.singleton.load() == this) s.singleton = nullptr;
  s.stream.Close();
}

TFFLogger* GetLogger() {
  LoggerState& s = State();
  if (TFFLogger* logger = s.singleton.load()) return logger;
  std::lock_guard guard(s.callbackLock);
  if (TFFLogger* logger = s.singleton.load()) return logger;
  auto* logger = new TFFLogger(nullptr);
  logger->FAutoCreated = true;
  return logger;
}

void TFFLogger::InstallAVLogCallback() {
  assert(avutil::av_log_set_callback && avutil::av_log_set_level);
  if (!avutil::av_log_set_callback || !avutil::av_log_set_level) return;
  avutil::av_log_set_callback(&AVLogCallback);
  Impl::ApplyFlags(*this);
  Impl::ApplyLevel(*this);
}

// ---- logging ----------------------------------------------------------------------------------------

void TFFLogger::Log(const void* Sender, TLogLevel ALogLevel, const std::string& ALogMsg) {
  if (FSkip || ALogLevel > FLogLevel) return;
  std::unique_lock lock(State().outputLock);
  FLogInfo = TLogInfo {const_cast<void*>(Sender), CallingThreadID(), ALogLevel, ALogMsg};
  Impl::Deliver(*this, lock);
}

void TFFLogger::Log(const void* Sender, TLogLevel ALogLevel, const char* AFormat, ...) {
  if (FSkip || ALogLevel > FLogLevel) return;
  va_list args;
  va_start(args, AFormat);
  std::string text = FormatText(AFormat, args);
  va_end(args);
  Log(Sender, ALogLevel, text);
}

void TFFLogger::OptLogLevel(const std::string& arg) {
  for (int i = 0; i < kLevelCount; ++i) {
    if (::strcasecmp(arg.c_str(), kOptLevelNames[i]) == 0) {
      SetLogLevel(static_cast<TLogLevel>(i));
      return;
    }
  }
  // The run time's integer conversion: leading blanks and a sign allowed, nothing after the digits.
  const char* first = arg.data();
  const char* last = arg.data() + arg.size();
  while (first < last && *first == ' ') ++first;
  if (first < last && *first == '+' && first + 1 < last && first[1] != '-') ++first;
  int level = 0;
  const auto [end, ec] = std::from_chars(first, last, level);
  if (ec != std::errc() || end != last || first == last)
    throw Exception("'" + arg + "' is not a valid integer value");
  SetLogLevel(LogLevelFromLibrary(level));
}

void TFFLogger::ClearLogFile() {
  LoggerState& s = State();
  std::lock_guard lock(s.outputLock);
  if (s.stream.IsOpen())
    s.stream.Truncate();
  else if (!s.logFile.empty())
    ::unlink(s.logFile.c_str());  // nothing when the file does not exist
}

// ---- properties -------------------------------------------------------------------------------------

bool TFFLogger::Active() const { return FActive; }

void TFFLogger::SetActive(bool value) {
  std::lock_guard lock(State().outputLock);
  FActive = value;
  Impl::RecomputeSkip(*this);
}

TLogLevel TFFLogger::LogLevel() const { return FLogLevel; }

void TFFLogger::SetLogLevel(TLogLevel value) {
  if (FLogLevel == value) return;
  FLogLevel = value;
  Impl::ApplyLevel(*this);
}

std::string TFFLogger::LogFile() const {
  std::lock_guard lock(State().outputLock);
  return State().logFile;
}

void TFFLogger::SetLogFile(const std::string& value) {
  LoggerState& s = State();
  std::lock_guard lock(s.outputLock);
  if (s.logFile == value) return;
  s.logFile = value;
  s.stream.Close();
  Impl::RecomputeSkip(*this);
}

bool TFFLogger::LogToFile() const {
  std::lock_guard lock(State().outputLock);
  return State().logToFile;
}

void TFFLogger::SetLogToFile(bool value) {
  LoggerState& s = State();
  std::lock_guard lock(s.outputLock);
  if (s.logToFile == value) return;
  s.logToFile = value;
  s.stream.Close();
  Impl::RecomputeSkip(*this);
}

bool TFFLogger::TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
void TFFLogger::SetTriggerEventInMainThread(bool value) { FTriggerEventInMainThread = value; }

TLogEvent TFFLogger::OnLog() const {
  std::lock_guard lock(State().outputLock);
  return FOnLog;
}

void TFFLogger::SetOnLog(TLogEvent value) {
  std::lock_guard lock(State().outputLock);
  FOnLog = std::move(value);
  Impl::RecomputeSkip(*this);
}

int TFFLogger::LogFlags() const { return FLogFlags; }

void TFFLogger::SetLogFlags(int value) {
  if (FLogFlags == value) return;
  FLogFlags = value;
  Impl::ApplyFlags(*this);
}

// ---- module start and end ---------------------------------------------------------------------------

namespace {
struct LoggerModule {
  LoggerModule() {
    State();
    SetLogSink(&LogSink);
    // The loader itself skips this step when its InstallLogger is off.
    TFFLoader::SetAfterLoad(avUtil, [] { GetLogger()->InstallAVLogCallback(); });
  }
  ~LoggerModule() {
    SetLogSink(nullptr);
    TFFLogger::Impl::ModuleEnd();
  }
};
LoggerModule gLoggerModule;
}  // namespace

}  // namespace vantor
