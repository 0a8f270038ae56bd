#include "platform/main_thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>


namespace vantor {

namespace {

// One call handed to the main thread.
struct TSyncCall {
  std::function<void()> Proc;  // immutable once queued
  const void* Owner = nullptr;  // immutable once queued
  bool Waited = false;          // immutable once queued: a caller of RunInMainThread waits for it
  // --- written by the main thread under TMainThreadState::Lock, read by the waiting caller under it
  bool Done = false;
  std::exception_ptr Error;
};

struct TMainThreadState {
  std::mutex Lock;
  // The main thread waits here in CheckSynchronize(timeout) for calls or wake-ups.
  std::condition_variable Arrived;
  // Callers of RunInMainThread wait here for their call to be done.
  std::condition_variable Finished;
  // --- guarded by Lock
  std::deque<std::shared_ptr<TSyncCall>> Pending;
  uint64_t WakeCount = 0;  // bumped by WakeMainThreadWaiters
  std::function<void()> WakeHook;
  std::function<void()> PumpHook;
  std::function<void(const std::string&)> ExceptionHook;
};

// Never destroyed: worker threads and other modules' shut-down code may still queue calls while
// static objects are being destroyed at exit.
TMainThreadState& State() {
  static TMainThreadState* state = new TMainThreadState;
  return *state;
}

// 0 means the thread that started the process. On Linux that thread's id equals the process id,
// so it needs no recording at load time and stays right in a forked child.
std::atomic<TThreadID> gMainThreadID{0};

std::string ExceptionText(const std::exception_ptr& Error) {
  try {
    std::rethrow_exception(Error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void ReportQueuedException(const std::exception_ptr& Error) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> l(State().Lock);
    hook = State().ExceptionHook;
  }
  const std::string text = ExceptionText(Error);
  if (hook) {
    try {
      hook(text);
      return;
    } catch (...) {
      // The report itself failed; fall back to standard error below.
    }
  }
  std::fprintf(stderr, "vantor: exception in a call queued for the main thread: %s\n", text.c_str());
}

// Puts a call in the queue and wakes the main thread (its CheckSynchronize wait and the host's hook).
void Enqueue(const std::shared_ptr<TSyncCall>& Call) {
  TMainThreadState& s = State();
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> l(s.Lock);
    s.Pending.push_back(Call);
    hook = s.WakeHook;
  }
  s.Arrived.notify_all();
  if (hook) {
    try {
      hook();
    } catch (...) {
      // The call is queued either way; a later CheckSynchronize runs it.
    }
  }
}

}  // namespace

TThreadID CurrentThreadID() {
  thread_local const TThreadID id = static_cast<TThreadID>(::syscall(SYS_gettid));
  return id;
}

TThreadID MainThreadID() {
  const TThreadID id = gMainThreadID.load(std::memory_order_acquire);
  return id != 0 ? id : static_cast<TThreadID>(::getpid());
}

bool IsMainThread() { return CurrentThreadID() == MainThreadID(); }

void SetMainThread() { SetMainThreadID(CurrentThreadID()); }

void SetMainThreadID(TThreadID ThreadID) { gMainThreadID.store(ThreadID, std::memory_order_release); }

void RunInMainThread(const std::function<void()>& Proc) {
  if (!Proc) return;
  if (IsMainThread()) {
    Proc();
    return;
  }
  auto call = std::make_shared<TSyncCall>();
  call->Proc = Proc;
  call->Waited = true;
  Enqueue(call);

  TMainThreadState& s = State();
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> l(s.Lock);
    s.Finished.wait(l, [&]() { return call->Done; });
    // Taken, not copied: the exception object is then released by this thread alone (its reference
    // count lives in the uninstrumented C++ run time, which a thread sanitizer cannot follow).
    error = std::move(call->Error);
  }
  if (error) std::rethrow_exception(error);
}

void QueueInMainThread(std::function<void()> Proc, const void* Owner) {
  if (!Proc) return;
  if (IsMainThread()) {
    Proc();
    return;
  }
  auto call = std::make_shared<TSyncCall>();
  call->Proc = std::move(Proc);
  call->Owner = Owner;
  Enqueue(call);
}

void RemoveQueuedCalls(const void* Owner) {
  if (Owner == nullptr) return;
  TMainThreadState& s = State();
  std::lock_guard<std::mutex> l(s.Lock);
  for (auto it = s.Pending.begin(); it != s.Pending.end();) {
    if (!(*it)->Waited && (*it)->Owner == Owner)
      it = s.Pending.erase(it);
    else
      ++it;
  }
}

bool CheckSynchronize(int TimeoutMs) {
  if (!IsMainThread()) return false;
  TMainThreadState& s = State();
  size_t count;
  {
    std::unique_lock<std::mutex> l(s.Lock);
    if (s.Pending.empty() && TimeoutMs != 0) {
      const uint64_t wakes = s.WakeCount;
      auto ready = [&]() { return !s.Pending.empty() || s.WakeCount != wakes; };
      if (TimeoutMs < 0)
        s.Arrived.wait(l, ready);
      else
        s.Arrived.wait_for(l, std::chrono::milliseconds(TimeoutMs), ready);
    }
    count = s.Pending.size();
  }

  // Calls are taken one at a time, so that a call that frees an object (and drops that object's
  // queued calls) is honoured by the calls behind it. Calls that arrive meanwhile wait for the next
  // round, so a call that queues itself again cannot keep this loop going.
  bool ran = false;
  for (; count > 0; --count) {
    std::shared_ptr<TSyncCall> call;
    {
      std::lock_guard<std::mutex> l(s.Lock);
      if (s.Pending.empty()) break;
      call = std::move(s.Pending.front());
      s.Pending.pop_front();
    }
    ran = true;
    std::exception_ptr error;
    try {
      call->Proc();
    } catch (...) {
      error = std::current_exception();
    }
    if (call->Waited) {
      {
        std::lock_guard<std::mutex> l(s.Lock);
        call->Error = std::move(error);
        call->Done = true;
      }
      s.Finished.notify_all();
    } else if (error) {
      ReportQueuedException(error);
    }
  }
  return ran;
}

void WakeMainThreadWaiters() {
  TMainThreadState& s = State();
  {
    std::lock_guard<std::mutex> l(s.Lock);
    ++s.WakeCount;
  }
  s.Arrived.notify_all();
}

void SetWakeMainThreadHook(std::function<void()> Hook) {
  std::lock_guard<std::mutex> l(State().Lock);
  State().WakeHook = std::move(Hook);
}

void SetMainThreadExceptionHook(std::function<void(const std::string&)> Hook) {
  std::lock_guard<std::mutex> l(State().Lock);
  State().ExceptionHook = std::move(Hook);
}

void SetPumpMessagesHook(std::function<void()> Hook) {
  std::lock_guard<std::mutex> l(State().Lock);
  State().PumpHook = std::move(Hook);
}

void PumpMessages() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> l(State().Lock);
    hook = State().PumpHook;
  }
  if (hook)
    hook();
  else
    CheckSynchronize(0);
}

}  // namespace vantor
