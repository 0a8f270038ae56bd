#pragma once
// The lowest layers (platform, loader) log through this sink so that they need not know the logger,
// which lives above them. The logger installs itself here when its module starts.
#include <string>

namespace vantor {

// Log levels, ordinal values fixed: the library level is 8 * ordinal - 8.
enum TLogLevel : int { llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug, llTrace };

using TLogSink = void (*)(const void* sender, TLogLevel level, const std::string& message);

// Installs the sink (nullptr: messages are dropped). Written once at start-up, read by any thread.
void SetLogSink(TLogSink sink);
void LogToSink(const void* sender, TLogLevel level, const std::string& message);

}  // namespace vantor
