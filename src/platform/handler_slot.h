#pragma once
// THandlerSlot: one event handler a component's owner assigns on its thread and that other threads
// call. Every slot of a component shares the component's one handler lock; the lock is held only
// around a copy, never while a handler runs, so a handler may be replaced (or cleared) while another
// thread is about to call the one it took.
//
// The handler is kept as a shared reference: a thread that calls it per sound chunk or picture takes
// the reference (Share) without copying or allocating the function itself; a getter for the owner
// (Get) copies the function. Assigned() is read without the lock, as a cheap test before Share on
// a hot path; it may be stale by the time the handler is taken, so the taken reference decides.
#include <atomic>
#include <memory>
#include <utility>

#include "platform/sync.h"
#include "platform/thread_annotations.h"

namespace vantor {

template <class F>
class THandlerSlot {
 public:
  explicit THandlerSlot(TCriticalSection& Lock) : FLock(Lock) {}
  THandlerSlot(const THandlerSlot&) = delete;
  THandlerSlot& operator=(const THandlerSlot&) = delete;

  // A copy of the handler; an empty function when none is assigned.
  F Get() const EXCLUDES(FLock) {
    TCriticalSectionGuard guard(FLock);
    return FHandler ? *FHandler : F();
  }
  // The handler itself, shared; null when none is assigned.
  std::shared_ptr<const F> Share() const EXCLUDES(FLock) {
    TCriticalSectionGuard guard(FLock);
    return FHandler;
  }
  // An empty function clears the slot.
  void Set(F Handler) EXCLUDES(FLock) {
    std::shared_ptr<const F> next = Handler ? std::make_shared<const F>(std::move(Handler)) : nullptr;
    {
      TCriticalSectionGuard guard(FLock);
      FAssigned = next != nullptr;
      FHandler.swap(next);
    }
    // The handler replaced is released here, outside the lock: the lock never runs the owner's code.
  }
  void Clear() EXCLUDES(FLock) { Set(F()); }
  bool Assigned() const { return FAssigned; }

 private:
  TCriticalSection& FLock;
  std::shared_ptr<const F> FHandler GUARDED_BY(FLock);
  std::atomic<bool> FAssigned{false};  // written under FLock with FHandler; read without it
};

}  // namespace vantor
