#pragma once
// The process's signal dispositions, saved and put back around a library that takes them over.
//
// SDL 1.2 installs handlers of its own at init for every signal whose disposition is the default:
// SIGINT and SIGTERM (turned into a quit event that only the playback sees) and its "parachute" for
// fatal signals. A component must leave process-wide signal handling as the host set it, so SDL's
// init runs inside one of these: whatever SDL changed is restored when it goes out of scope.
#include <csignal>

namespace vantor {

class TSignalDispositions {
 public:
  // Saves the dispositions of the signals SDL takes over.
  TSignalDispositions();
  // Restores them (handler, mask and flags as they were).
  ~TSignalDispositions();
  TSignalDispositions(const TSignalDispositions&) = delete;
  TSignalDispositions& operator=(const TSignalDispositions&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGSEGV, SIGBUS, SIGFPE, SIGQUIT};
  static constexpr int kCount = sizeof(kSignals) / sizeof(kSignals[0]);
  struct sigaction FSaved[kCount];
  bool FValid[kCount];
};

}  // namespace vantor
