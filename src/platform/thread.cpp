#include "platform/thread.h"

#include <exception>
#include <future>
#include <stdexcept>

namespace vantor {

namespace {

// How long the main thread waits for queued calls between two looks at a thread it waits for.
// The thread's end wakes that wait at once (WakeMainThreadWaiters); the slice only bounds the
// case where the wake-up comes just before the wait begins.
constexpr int kMainThreadWaitSliceMs = 20;

std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

TThread::TThread() = default;

TThread::~TThread() {
  if (FThread.joinable()) {
    if (FThread.get_id() == std::this_thread::get_id()) {
      // Deleted from its own Execute() without FreeOnTerminate: a programming error (the thread
      // still runs on this object afterwards). Detaching at least keeps std::thread from aborting
      // the process here.
      FThread.detach();
    } else {
      Terminate();
      WaitForEnd();
    }
  }
  RemoveQueuedCalls(this);
}

// A thread that frees itself may be deleted as soon as Start() lets go of FStateLock, so releasing
// the lock is the last thing Start() does with this object: the new thread hands its id over
// through a promise it owns, and takes FStateLock only when it finishes.
void TThread::Start() {
  std::lock_guard<std::mutex> l(FStateLock);
  if (FStarted.load(std::memory_order_relaxed)) throw std::logic_error("thread already started");
  std::promise<void> idPromise;
  std::future<void> idKnown = idPromise.get_future();
  FThread = std::thread([this](std::promise<void> p) { ThreadProc(std::move(p)); }, std::move(idPromise));
  FStarted.store(true, std::memory_order_release);
  idKnown.wait();  // ThreadID() is valid once Start() returns
}

void TThread::Terminate() {
  FTerminated.store(true, std::memory_order_release);
  TerminatedSet();
}

std::string TThread::FatalException() const {
  std::lock_guard<std::mutex> l(FStateLock);
  return FFatalException;
}

int TThread::WaitFor() {
  if (FreeOnTerminate()) throw std::logic_error("cannot wait for a thread that frees itself");
  if (Started() && ThreadID() == CurrentThreadID()) throw std::logic_error("a thread cannot wait for itself");
  WaitForEnd();
  return ReturnValue();
}

void TThread::WaitForEnd() {
  if (!Started()) return;
  if (IsMainThread()) {
    while (!Finished()) CheckSynchronize(kMainThreadWaitSliceMs);
  } else {
    std::unique_lock<std::mutex> l(FStateLock);
    FStateChanged.wait(l, [this] { return FFinished.load(std::memory_order_relaxed); });
  }
  std::lock_guard<std::mutex> j(FJoinLock);
  if (FThread.joinable()) FThread.join();
}

void TThread::DoTerminate() {
  if (OnTerminate) Synchronize([this] { OnTerminate(this); });
}

void TThread::ThreadProc(std::promise<void> IdKnown) {
  FThreadID.store(CurrentThreadID(), std::memory_order_release);
  IdKnown.set_value();

  std::string fatal;
  try {
    if (!Terminated()) Execute();
  } catch (...) {
    fatal = CurrentExceptionText();
  }
  try {
    DoTerminate();
  } catch (...) {
    if (fatal.empty()) fatal = CurrentExceptionText();
  }

  bool freeSelf;
  {
    // Taking the lock also waits for Start() to have stored FThread.
    std::lock_guard<std::mutex> l(FStateLock);
    if (!fatal.empty()) FFatalException = fatal;
    freeSelf = FFreeOnTerminate.load(std::memory_order_acquire);
    if (freeSelf) FThread.detach();
    FFinished.store(true, std::memory_order_release);
    FStateChanged.notify_all();
  }
  if (freeSelf) {
    delete this;
  } else {
    WakeMainThreadWaiters();
  }
}

}  // namespace vantor
