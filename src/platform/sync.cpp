#include "platform/sync.h"

#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/main_thread.h"

namespace vantor {

namespace {

// The deadline of a wait of Timeout milliseconds from now on the steady clock.
std::chrono::steady_clock::time_point DeadlineAfter(uint32_t Timeout) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(Timeout);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TEvent

TEvent::TEvent(bool ManualReset, bool InitialState) : FManualReset(ManualReset), FSignaled(InitialState) {}

// Notifying under the lock: a released waiter may destroy the event at once (as owners of a stop
// or seek event do), so nothing of the event may be touched after the lock is released.
void TEvent::SetEvent() {
  std::lock_guard<std::mutex> l(FLock);
  FSignaled = true;
  if (FManualReset)
    FChanged.notify_all();
  else
    FChanged.notify_one();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> l(FLock);
  FSignaled = false;
}

bool TEvent::IsSignaled() const {
  std::lock_guard<std::mutex> l(FLock);
  return FSignaled;
}

TWaitResult TEvent::WaitFor(uint32_t Timeout) {
  if (Timeout == kInfinite) {
    std::unique_lock<std::mutex> l(FLock);
    FChanged.wait(l, [this]() { return FSignaled; });
    if (!FManualReset) FSignaled = false;
    return wrSignaled;
  }
  return WaitForMicroseconds(std::chrono::milliseconds(Timeout));
}

TWaitResult TEvent::WaitForMicroseconds(std::chrono::microseconds Timeout) {
  std::unique_lock<std::mutex> l(FLock);
  if (!FChanged.wait_until(l, std::chrono::steady_clock::now() + Timeout, [this]() { return FSignaled; }))
    return wrTimeout;
  if (!FManualReset) FSignaled = false;
  return wrSignaled;
}

// ---------------------------------------------------------------------------------------------
// TMutexObj

TWaitResult TMutexObj::WaitFor(uint32_t Timeout) {
  const uint32_t self = CurrentThreadID();
  std::unique_lock<std::mutex> l(FLock);
  if (FOwner == self) {
    ++FCount;
    return wrSignaled;
  }
  auto free = [this]() { return FOwner == 0; };
  if (Timeout == kInfinite) {
    FReleased.wait(l, free);
  } else if (!FReleased.wait_until(l, DeadlineAfter(Timeout), free)) {
    return wrTimeout;
  }
  FOwner = self;
  FCount = 1;
  return wrSignaled;
}

void TMutexObj::Acquire() NO_THREAD_SAFETY_ANALYSIS { WaitFor(kInfinite); }

bool TMutexObj::TryAcquire() NO_THREAD_SAFETY_ANALYSIS { return WaitFor(0) == wrSignaled; }

// Notifies under the lock for the same reason as TEvent::SetEvent: the next owner may free the mutex.
void TMutexObj::Release() NO_THREAD_SAFETY_ANALYSIS {
  std::lock_guard<std::mutex> l(FLock);
  if (FOwner != CurrentThreadID())
    throw std::system_error(EPERM, std::generic_category(), "release of a mutex not owned by the caller");
  if (--FCount == 0) {
    FOwner = 0;
    FReleased.notify_one();
  }
}

bool TMutexObj::HeldByCurrentThread() const {
  std::lock_guard<std::mutex> l(FLock);
  return FOwner == CurrentThreadID();
}

}  // namespace vantor
