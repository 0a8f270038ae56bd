/*
 * Checks the life of a TThread: starting, terminating, waiting, failing with an exception, freeing
 * itself, and passing calls to the main thread. Most tests hand a lambda to a small subclass that
 * runs it as Execute; two further subclasses cover a blocking wait and self-deletion. The test
 * body acts as the main thread, so synchronized calls run only while it waits for a thread or
 * services the queue. Where a test must act on a running thread, the body first sets an event and
 * the test waits for it. Objects that a body refers to are declared before the thread, whose
 * destructor ends it first.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/main_thread.h"
#include "platform/sync.h"

namespace vantor {
namespace {

// Upper limit for waits that should succeed; a passing test does not use it up.
constexpr uint32_t kGenerousMs = 20000;

// A thread whose body is given as a function.
class TFuncThread : public TThread {
 public:
  // The body receives the thread itself, so that a lambda can poll Terminated, set the return
  // value or synchronize through it.
  explicit TFuncThread(std::function<void(TFuncThread&)> Body) : FBody(std::move(Body)) {}
  // An unstarted thread has nothing to wait for, and a self-freeing one is left out because
  // WaitFor throws on it. A body that loops must poll Terminated, or the wait here does not end.
  ~TFuncThread() override {
    // The body may use members of this class: end the thread before they go.
    if (Started() && !FreeOnTerminate()) {
      Terminate();
      WaitFor();
    }
  }
  using TThread::SetReturnValue;

 protected:
  void Execute() override { FBody(*this); }

 private:
  std::function<void(TFuncThread&)> FBody;
};

TEST(TThread, WaitForReturnsTheReturnValue) {
  // Declared before the thread: locals are destroyed in reverse order, so the body has ended
  // before this goes.
  std::atomic<TThreadID> ranOn{0};
  TFuncThread t([&](TFuncThread& self) {
    ranOn = CurrentThreadID();
    self.SetReturnValue(7);
  });
  EXPECT_FALSE(t.Started());
  EXPECT_EQ(t.ThreadID(), 0u);
  t.Start();
  EXPECT_TRUE(t.Started());
  EXPECT_NE(t.ThreadID(), 0u);
  EXPECT_EQ(t.WaitFor(), 7);
  EXPECT_TRUE(t.Finished());
  EXPECT_EQ(ranOn.load(), t.ThreadID());
  EXPECT_NE(t.ThreadID(), MainThreadID());
  EXPECT_EQ(t.FatalException(), "");
}

TEST(TThread, TerminateEndsALoopingExecute) {
  TEvent running;
  TFuncThread t([&](TFuncThread& self) {
    // Proves that Execute was entered. Terminating earlier could skip the body, and the return
    // value would stay 0 instead of 1.
    running.SetEvent();
    while (!self.Terminated()) std::this_thread::yield();
    self.SetReturnValue(1);
  });
  t.Start();
  ASSERT_EQ(running.WaitFor(kGenerousMs), wrSignaled);
  EXPECT_FALSE(t.Finished());
  t.Terminate();
  EXPECT_TRUE(t.Terminated());
  EXPECT_EQ(t.WaitFor(), 1);
}

// Wakes its blocking wait when asked to terminate.
class TWaitingThread : public TThread {
 public:
  // The thread must end here rather than in the base destructor: by then Wake, Running and the
  // TerminatedSet override would be gone while Execute still used them.
  ~TWaitingThread() override {
    Terminate();
    if (Started()) WaitFor();
  }
  TEvent Wake;
  TEvent Running;

 protected:
  // Wake is a manual-reset event, so a set that falls between the check of Terminated and the wait
  // is not lost.
  void Execute() override {
    Running.SetEvent();
    while (!Terminated()) Wake.WaitFor(kInfinite);
    SetReturnValue(2);
  }
  // Without this the terminate flag alone could not end the infinite wait in Execute.
  void TerminatedSet() override { Wake.SetEvent(); }
};

TEST(TThread, TerminatedSetWakesABlockingWait) {
  TWaitingThread t;
  t.Start();
  ASSERT_EQ(t.Running.WaitFor(kGenerousMs), wrSignaled);  // inside Execute, not skipping it
  t.Terminate();
  EXPECT_EQ(t.WaitFor(), 2);
}

TEST(TThread, TerminatedBeforeStartSkipsExecute) {
  std::atomic<bool> executed{false};
  TFuncThread t([&](TFuncThread&) { executed = true; });
  t.Terminate();
  // Starting is still allowed after Terminate; the thread runs to its finished state without
  // calling the body.
  t.Start();
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
  EXPECT_FALSE(executed.load());
}

TEST(TThread, WaitForOnUnstartedThreadReturnsAtOnce) {
  TFuncThread t([](TFuncThread& self) { self.SetReturnValue(5); });
  // The result is the initial 0 and not 5, because the body never ran.
  EXPECT_EQ(t.WaitFor(), 0);
  EXPECT_FALSE(t.Finished());
}

TEST(TThread, StartTwiceIsAnError) {
  TFuncThread t([](TFuncThread&) {});
  t.Start();
  // The first run may be still going or already over; the second Start has to throw in both cases.
  EXPECT_THROW(t.Start(), std::logic_error);
  t.WaitFor();
}

TEST(TThread, ExceptionInExecuteIsKeptAsFatalException) {
  TFuncThread t([](TFuncThread& self) {
    // Set before the throw, so the value 3 must survive the exception.
    self.SetReturnValue(3);
    throw std::runtime_error("decoder exploded");
  });
  t.Start();
  EXPECT_EQ(t.WaitFor(), 3);
  EXPECT_EQ(t.FatalException(), "decoder exploded");

  // A thrown int has no what() text, so a fixed text takes its place.
  TFuncThread u([](TFuncThread&) { throw 42; });
  u.Start();
  u.WaitFor();
  EXPECT_EQ(u.FatalException(), "unknown exception");
}

// Signals when its destructor runs, to see a thread free itself.
class TSelfFreeingThread : public TThread {
 public:
  // Both references must outlive the object, which deletes itself at a time the creator does not
  // control.
  TSelfFreeingThread(TEvent& Destroyed, std::atomic<TThreadID>& DestroyedOn)
      : FDestroyed(Destroyed), FDestroyedOn(DestroyedOn) {
    SetFreeOnTerminate(true);
  }
  ~TSelfFreeingThread() override {
    // Stored before the signal, because the test reads it as soon as the event wakes it.
    FDestroyedOn = CurrentThreadID();
    FDestroyed.SetEvent();
  }

 protected:
  void Execute() override {}

 private:
  TEvent& FDestroyed;
  std::atomic<TThreadID>& FDestroyedOn;
};

TEST(TThread, FreeOnTerminateDeletesItselfOnItsOwnThread) {
  TEvent destroyed;
  std::atomic<TThreadID> destroyedOn{0};
  TSelfFreeingThread* t = TThread::CreateStarted<TSelfFreeingThread>(destroyed, destroyedOn);
  (void)t;  // from here on the object may be gone
  ASSERT_EQ(destroyed.WaitFor(kGenerousMs), wrSignaled);
  EXPECT_NE(destroyedOn.load(), 0u);
  EXPECT_NE(destroyedOn.load(), CurrentThreadID());
}

TEST(TThread, WaitForOnFreeOnTerminateThreadIsAnError) {
  TEvent destroyed;
  std::atomic<TThreadID> destroyedOn{0};
  auto* t = new TSelfFreeingThread(destroyed, destroyedOn);
  // Waiting is refused since the object could delete itself under the waiter.
  EXPECT_THROW(t->WaitFor(), std::logic_error);
  delete t;  // never started, so it cannot free itself
}

TEST(TThread, SynchronizeRunsOnMainThreadWhileMainWaitsForTheThread) {
  // The main thread blocks in WaitFor while the thread needs it: WaitFor must service the queue.
  std::atomic<TThreadID> ranOn{0};
  TFuncThread t([&](TFuncThread& self) {
    // The worker blocks here until the main thread has run the call. If WaitFor only joined the
    // thread, each would wait for the other.
    self.Synchronize([&] { ranOn = CurrentThreadID(); });
    self.SetReturnValue(9);
  });
  t.Start();
  EXPECT_EQ(t.WaitFor(), 9);
  EXPECT_EQ(ranOn.load(), MainThreadID());
}

TEST(TThread, SynchronizeOnMainThreadRunsDirectly) {
  TFuncThread t([](TFuncThread&) {});
  int calls = 0;
  // The caller is the main thread already, so the call runs before Synchronize returns, even
  // though t was never started.
  t.Synchronize([&] { ++calls; });
  EXPECT_EQ(calls, 1);
}

TEST(TThread, ExceptionOfSynchronizedCallEndsUpInTheThread) {
  TFuncThread t([](TFuncThread& self) {
    // Thrown on the main thread but carried back to the worker, where it leaves Execute: WaitFor
    // stays quiet and the return value remains 0.
    self.Synchronize([] { throw std::runtime_error("handler failed"); });
    self.SetReturnValue(1);  // not reached
  });
  t.Start();
  EXPECT_NO_THROW(t.WaitFor());
  EXPECT_EQ(t.ReturnValue(), 0);
  EXPECT_EQ(t.FatalException(), "handler failed");
}

TEST(TThread, OnTerminateRunsOnMainThreadAfterExecute) {
  std::atomic<bool> executed{false};
  std::atomic<bool> executedBeforeOnTerminate{false};
  std::atomic<TThreadID> ranOn{0};
  // A plain pointer is enough, since the handler writes it on the main thread, which also reads
  // it.
  TThread* sender = nullptr;
  TFuncThread t([&](TFuncThread&) { executed = true; });
  t.OnTerminate = [&](TThread* s) {
    executedBeforeOnTerminate = executed.load();
    ranOn = CurrentThreadID();
    sender = s;
  };
  t.Start();
  t.WaitFor();
  EXPECT_TRUE(executedBeforeOnTerminate.load());
  EXPECT_EQ(ranOn.load(), MainThreadID());
  EXPECT_EQ(sender, &t);
}

TEST(TThread, WaitForFromAnotherWorker) {
  TEvent go;
  TFuncThread target([&](TFuncThread& self) {
    go.WaitFor(kGenerousMs);
    self.SetReturnValue(11);
  });
  target.Start();
  std::atomic<int> seen{-1};
  // This wait may begin before or after target finishes; either way it must yield 11.
  TFuncThread waiter([&](TFuncThread&) { seen = target.WaitFor(); });
  waiter.Start();
  go.SetEvent();
  waiter.WaitFor();
  EXPECT_EQ(seen.load(), 11);
}

TEST(TThread, DestroyingARunningThreadTerminatesAndWaits) {
  std::atomic<bool> sawTerminate{false};
  TEvent running;
  {
    TFuncThread t([&](TFuncThread& self) {
      running.SetEvent();
      while (!self.Terminated()) std::this_thread::yield();
      sawTerminate = true;
    });
    t.Start();
    ASSERT_EQ(running.WaitFor(kGenerousMs), wrSignaled);
  }
  // The destructor waits for the body, so the flag is already set when the block has ended.
  EXPECT_TRUE(sawTerminate.load());
}

// Waits without running the main thread's queue (WaitFor would run it).
bool WaitUntilFinished(const TThread& t) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMs);
  while (!t.Finished() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  // Asked once more after the loop, so a finish right at the deadline still counts.
  return t.Finished();
}

TEST(TThread, QueuedCallsOfADestroyedThreadAreDropped) {
  std::atomic<int> ran{0};
  {
    // Queue does not wait for the main thread, so the body finishes with its call still pending.
    // The destructor's own WaitFor must not run that call either, or the count would be 1.
    TFuncThread t([&](TFuncThread& self) { self.Queue([&] { ++ran; }); });
    t.Start();
    ASSERT_TRUE(WaitUntilFinished(t));
  }
  // Empties the queue, so that a call that outlived its thread would show up in the count.
  while (CheckSynchronize(0)) {
  }
  EXPECT_EQ(ran.load(), 0);

  // The counterpart: this thread object still exists when the queue is serviced, so its call runs
  // exactly once.
  TFuncThread u([&](TFuncThread& self) { self.Queue([&] { ++ran; }); });
  u.Start();
  ASSERT_TRUE(WaitUntilFinished(u));
  EXPECT_TRUE(CheckSynchronize(0));
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace vantor
