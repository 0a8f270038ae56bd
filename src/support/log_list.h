#pragma once
// Per-thread assembly of the media libraries' log fragments: each thread that has sent library text
// owns one item holding what it has sent since its last line end.
#include <cstdint>
#include <mutex>
#include <string>

namespace vantor {

struct TLogItem {
  std::uintptr_t ThreadID = 0;
  std::string LogMsg;  // text collected so far, without its final line end
  TLogItem* Next = nullptr;
};

// Items are created on a thread's first library message and live until the list is cleared or
// destroyed. Find/FindOrAdd and the items' texts are guarded by the logger's callback lock (the caller
// holds it); FLock is taken only by Clear and the destructor, which must also run when no callback can
// reach the list (the logger takes its callback lock around them as well).
class TLogList {
public:
  TLogList() = default;
  ~TLogList();
  TLogList(const TLogList&) = delete;
  TLogList& operator=(const TLogList&) = delete;

  TLogItem* Find(std::uintptr_t threadID) const;
  // The item of the thread, added at the head when there is none.
  TLogItem* FindOrAdd(std::uintptr_t threadID);
  void Clear();

private:
  TLogItem* FHeader = nullptr;  // newest first
  std::mutex FLock;
};

}  // namespace vantor
