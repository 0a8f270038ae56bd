#include "support/log_list.h"

namespace vantor {

TLogList::~TLogList() { Clear(); }

TLogItem* TLogList::Find(std::uintptr_t threadID) const {
  for (TLogItem* item = FHeader; item; item = item->Next)
    if (item->ThreadID == threadID) return item;
  return nullptr;
}

TLogItem* TLogList::FindOrAdd(std::uintptr_t threadID) {
  if (TLogItem* item = Find(threadID)) return item;
  auto* item = new TLogItem;
  item->ThreadID = threadID;
  item->Next = FHeader;
  FHeader = item;
  return item;
}

void TLogList::Clear() {
  std::lock_guard guard(FLock);
  // Iteratively: a process that ran many threads has a long list.
  while (TLogItem* item = FHeader) {
    FHeader = item->Next;
    delete item;
  }
}

}  // namespace vantor
