// Synchronisation objects in the manner of the Windows/VCL run time: events (manual or automatic
// reset), an owner-recursive mutex with timed waits, and recursive critical sections.
//
// All three are built on std::mutex/std::condition_variable and time their waits on the steady
// clock, so a change of the wall clock never shortens or lengthens a wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/thread_annotations.h"

namespace vantor {

// A wait without a time limit.
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Results of the WaitFor calls. wrAbandoned and wrError are kept for callers that handle every
// result of an operating-system wait; the objects here never produce them (they cannot be
// abandoned: there is no process-shared or robust mutex behind them).
enum TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

// An event object. A manual-reset event stays signalled until ResetEvent and releases every
// waiter; an automatic-reset event releases one waiter and clears itself as that waiter returns.
class TEvent {
 public:
  explicit TEvent(bool ManualReset = true, bool InitialState = false);
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  // Waits until the event is signalled or Timeout milliseconds have passed (kInfinite: no limit;
  // 0: only tests the state). For an automatic-reset event a wrSignaled result consumes the signal.
  TWaitResult WaitFor(uint32_t Timeout = kInfinite);
  // The same with a time limit finer than a millisecond, for waits that pace work.
  TWaitResult WaitForMicroseconds(std::chrono::microseconds Timeout);
  // The state at the moment of the call, without consuming it.
  bool IsSignaled() const;
  bool ManualReset() const { return FManualReset; }

 private:
  const bool FManualReset;
  // --- guarded by FLock (a plain std::mutex, which clang's analysis does not know as a lock)
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  bool FSignaled;
};

// A mutex that behaves like an operating-system mutex object: the owning thread may take it again
// (each WaitFor/Acquire needs its Release), other threads wait for it with or without a time limit,
// and releasing it from a thread that does not own it is an error (std::system_error, EPERM).
class CAPABILITY("mutex") TMutexObj {
 public:
  TMutexObj() = default;
  TMutexObj(const TMutexObj&) = delete;
  TMutexObj& operator=(const TMutexObj&) = delete;

  // wrSignaled when the calling thread now owns the mutex, wrTimeout otherwise.
  TWaitResult WaitFor(uint32_t Timeout = kInfinite);
  void Acquire() ACQUIRE();
  void Release() RELEASE();
  bool TryAcquire() TRY_ACQUIRE(true);
  // WaitFor with a Boolean result, which clang's lock analysis can follow.
  bool TryAcquireFor(uint32_t Timeout) TRY_ACQUIRE(true) { return WaitFor(Timeout) == wrSignaled; }
  // Whether the calling thread owns the mutex (for assertions).
  bool HeldByCurrentThread() const;

  // BasicLockable, so that std::lock_guard/std::unique_lock work with it.
  void lock() ACQUIRE() { Acquire(); }
  void unlock() RELEASE() { Release(); }
  bool try_lock() TRY_ACQUIRE(true) { return TryAcquire(); }

 private:
  // --- guarded by FLock
  mutable std::mutex FLock;
  std::condition_variable FReleased;
  uint32_t FOwner = 0;  // thread id of the owner, 0 when free
  uint32_t FCount = 0;  // recursion depth of the owner
};

// A critical section: recursive for its owning thread, as Windows critical sections are.
class CAPABILITY("mutex") TCriticalSection {
 public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Enter() ACQUIRE() { FLock.lock(); }
  void Leave() RELEASE() { FLock.unlock(); }
  bool TryEnter() TRY_ACQUIRE(true) { return FLock.try_lock(); }

  // Aliases of the VCL class and BasicLockable.
  void Acquire() ACQUIRE() { Enter(); }
  void Release() RELEASE() { Leave(); }
  void lock() ACQUIRE() { Enter(); }
  void unlock() RELEASE() { Leave(); }
  bool try_lock() TRY_ACQUIRE(true) { return TryEnter(); }

 private:
  std::recursive_mutex FLock;
};

// Holds a critical section for the lifetime of the guard.
class SCOPED_CAPABILITY TCriticalSectionGuard {
 public:
  explicit TCriticalSectionGuard(TCriticalSection& Section) ACQUIRE(Section) : FSection(Section) {
    FSection.Enter();
  }
  ~TCriticalSectionGuard() RELEASE() { FSection.Leave(); }
  TCriticalSectionGuard(const TCriticalSectionGuard&) = delete;
  TCriticalSectionGuard& operator=(const TCriticalSectionGuard&) = delete;

 private:
  TCriticalSection& FSection;
};

// Holds a TMutexObj (no time limit) for the lifetime of the guard.
class SCOPED_CAPABILITY TMutexGuard {
 public:
  explicit TMutexGuard(TMutexObj& Mutex) ACQUIRE(Mutex) : FMutex(Mutex) { FMutex.Acquire(); }
  ~TMutexGuard() RELEASE() { FMutex.Release(); }
  TMutexGuard(const TMutexGuard&) = delete;
  TMutexGuard& operator=(const TMutexGuard&) = delete;

 private:
  TMutexObj& FMutex;
};

}  // namespace vantor
