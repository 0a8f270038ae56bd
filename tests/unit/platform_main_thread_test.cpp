/*
 * Exercises the queue through which worker threads have calls run on the main thread. Workers
 * either queue a call and go on, or hand one over and wait for it; the main thread runs them in
 * rounds through CheckSynchronize. The test body plays the main thread, so it must keep running
 * rounds while a worker waits, and joins that worker only afterwards. Hooks for waking, pumping
 * and exceptions are shared by the process and are reset after each test.
 */
#include "platform/main_thread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vantor {
namespace {

// Generous: a correct run gets there in milliseconds.
constexpr auto kDeadline = std::chrono::seconds(20);

// Runs the main thread's queue until Done() or the deadline; returns Done().
bool PumpUntil(const std::function<bool()>& Done) {
  // Each round waits at most 20 ms for a call, so Done() is looked at again even when nothing is
  // queued.
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (!Done() && std::chrono::steady_clock::now() < end) CheckSynchronize(20);
  // Asked once more, so a condition met just at the deadline still counts.
  return Done();
}

class MainThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(IsMainThread()) << "gtest runs tests on the process's first thread"; }
  // The hooks capture locals of the test by reference and must be gone before the next test. Calls
  // still queued are run off here, so they cannot show up in another test's counts.
  void TearDown() override {
    SetWakeMainThreadHook(nullptr);
    SetPumpMessagesHook(nullptr);
    SetMainThreadExceptionHook(nullptr);
    while (CheckSynchronize(0)) {
    }
  }
};

TEST_F(MainThreadTest, MainThreadIsTheProcessFirstThread) {
  // On Linux the first thread's id equals the process id.
  EXPECT_EQ(MainThreadID(), static_cast<TThreadID>(::getpid()));
  EXPECT_EQ(CurrentThreadID(), MainThreadID());

  // Both start values are the opposite of what is expected, so a thread that never wrote them
  // fails the test.
  TThreadID workerId = 0;
  bool workerIsMain = true;
  std::thread t([&] {
    workerId = CurrentThreadID();
    workerIsMain = IsMainThread();
  });
  t.join();
  EXPECT_NE(workerId, 0u);
  EXPECT_NE(workerId, MainThreadID());
  EXPECT_FALSE(workerIsMain);
}

TEST_F(MainThreadTest, SetMainThreadMovesTheRole) {
  std::atomic<bool> workerIsMain{false};
  std::thread t([&] {
    SetMainThread();
    workerIsMain = IsMainThread();
  });
  t.join();
  EXPECT_TRUE(workerIsMain.load());
  EXPECT_FALSE(IsMainThread());
  EXPECT_FALSE(CheckSynchronize(0)) << "only the main thread runs the queue";
  // Later tests need the role back on this thread; their SetUp asserts it.
  SetMainThreadID(0);  // back to the process's first thread
  EXPECT_TRUE(IsMainThread());
}

TEST_F(MainThreadTest, RunInMainThreadFromWorkerRunsOnMainAndWaits) {
  std::atomic<TThreadID> ranOn{0};
  std::atomic<bool> workerReturned{false};
  std::atomic<bool> ranBeforeReturn{false};
  std::thread worker([&] {
    RunInMainThread([&] { ranOn = CurrentThreadID(); });
    // Read on the worker straight after the call returns; a version that did not wait could still
    // see 0 here.
    ranBeforeReturn = ranOn.load() != 0;
    workerReturned = true;
  });
  // The rounds must run before join(): the worker is blocked until this thread has run its call,
  // so joining first would hang.
  EXPECT_TRUE(PumpUntil([&] { return workerReturned.load(); }));
  worker.join();
  EXPECT_EQ(ranOn.load(), MainThreadID());
  EXPECT_TRUE(ranBeforeReturn.load()) << "RunInMainThread must return only after the call ran";
}

// Queuing here would leave the main thread waiting for a queue that only it can run, so the call
// is made in place.
TEST_F(MainThreadTest, RunInMainThreadOnMainCallsDirectly) {
  int calls = 0;
  RunInMainThread([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(CheckSynchronize(0)) << "nothing may have been queued";
}

// Two queued calls must wake twice, each time on the worker, and one round afterwards runs both.
TEST_F(MainThreadTest, WakeHookRunsOnTheQueuingThreadForEachCall) {
  std::atomic<int> wakes{0};
  std::atomic<bool> hookOnMain{false};
  SetWakeMainThreadHook([&] {
    if (IsMainThread()) hookOnMain = true;
    ++wakes;
  });

  std::atomic<int> ran{0};
  std::thread worker([&] {
    QueueInMainThread([&] { ++ran; });
    QueueInMainThread([&] { ++ran; });
  });
  worker.join();
  EXPECT_EQ(wakes.load(), 2);
  EXPECT_FALSE(hookOnMain.load());
  EXPECT_EQ(ran.load(), 0) << "queued calls wait for the main thread";
  EXPECT_TRUE(CheckSynchronize(0));
  EXPECT_EQ(ran.load(), 2);
}

TEST_F(MainThreadTest, HostLoopDrivenByWakeHook) {
  // The shape of a host: the hook only records that the loop must look at the queue.
  std::atomic<bool> wakeRequested{false};
  SetWakeMainThreadHook([&] { wakeRequested = true; });
  std::atomic<bool> done{false};
  int value = 0;
  std::thread worker([&] {
    RunInMainThread([&] { value = 42; });
    done = true;
  });
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (!done && std::chrono::steady_clock::now() < end) {
    // The flag is cleared before the round, not after it. A call that arrives during the round
    // sets it again and gets another round; clearing afterwards could lose that wake-up and leave
    // the worker waiting.
    if (wakeRequested.exchange(false)) CheckSynchronize(0);
    std::this_thread::yield();
  }
  worker.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(value, 42);
}

TEST_F(MainThreadTest, CheckSynchronizeWaitsForACallToArrive) {
  std::atomic<bool> ran{false};
  std::thread worker([&] { QueueInMainThread([&] { ran = true; }); });
  // Waits for the call instead of returning at once with nothing done.
  const bool any = CheckSynchronize(static_cast<int>(std::chrono::milliseconds(kDeadline).count()));
  worker.join();
  if (!ran) CheckSynchronize(0);  // only if woken before the call was queued (not expected)
  EXPECT_TRUE(any);
  EXPECT_TRUE(ran.load());
}

TEST_F(MainThreadTest, CheckSynchronizeWithNothingQueuedReturnsFalse) {
  EXPECT_FALSE(CheckSynchronize(0));
  EXPECT_FALSE(CheckSynchronize(5));
}

TEST_F(MainThreadTest, QueuedCallsRunInOrder) {
  std::vector<int> order;
  std::thread worker([&] {
    // The index is captured by value, since the loop has moved on by the time the calls run.
    for (int i = 0; i < 5; ++i) QueueInMainThread([&order, i] { order.push_back(i); });
  });
  worker.join();
  EXPECT_TRUE(CheckSynchronize(0));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A round runs the calls that were queued when it began and no more: a call that queues another
// cannot keep the host's loop inside one round (a thread that queues without pause would otherwise
// freeze the host's window).
TEST_F(MainThreadTest, OneRoundRunsOnlyTheCallsQueuedWhenItBegan) {
  std::vector<int> order;
  std::thread worker([&] {
    // The inner thread is joined inside the first call, so the second is certainly queued before
    // the round ends. The first round must still stop at {1}, and the next one adds 2.
    QueueInMainThread([&] {
      order.push_back(1);
      // Queued from another thread while the round runs.
      std::thread([&] { QueueInMainThread([&] { order.push_back(2); }); }).join();
    });
  });
  worker.join();
  EXPECT_TRUE(CheckSynchronize(0));
  EXPECT_EQ(order, (std::vector<int>{1}));
  EXPECT_TRUE(CheckSynchronize(0));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// The exception crosses from the main thread, where the call runs, to the worker that waits for
// it; the rounds on the main thread must not throw.
TEST_F(MainThreadTest, ExceptionOfWaitedCallIsRethrownInTheCaller) {
  std::atomic<bool> done{false};
  std::string caught;
  std::thread worker([&] {
    try {
      RunInMainThread([] { throw std::runtime_error("handler failed"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    done = true;
  });
  bool finished = false;
  EXPECT_NO_THROW(finished = PumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(finished);
  EXPECT_EQ(caught, "handler failed");
}

// Nobody waits for a queued call, so its exception has no caller to return to and its text is
// passed to the hook instead.
TEST_F(MainThreadTest, ExceptionOfQueuedCallGoesToTheHook) {
  std::vector<std::string> reports;
  SetMainThreadExceptionHook([&](const std::string& text) { reports.push_back(text); });
  bool after = false;
  std::thread worker([&] {
    QueueInMainThread([] { throw std::runtime_error("queued failure"); });
    QueueInMainThread([&] { after = true; });
  });
  worker.join();
  EXPECT_NO_THROW(CheckSynchronize(0));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "queued failure");
  EXPECT_TRUE(after) << "a failing call must not keep the calls behind it from running";
}

TEST_F(MainThreadTest, RemoveQueuedCallsDropsOnlyThatOwnersCalls) {
  int a = 0, b = 0;
  // Both hold 0; only their addresses tell the owners apart.
  const int ownerA = 0, ownerB = 0;
  std::thread worker([&] {
    QueueInMainThread([&] { ++a; }, &ownerA);
    QueueInMainThread([&] { ++b; }, &ownerB);
    QueueInMainThread([&] { ++a; }, &ownerA);
  });
  worker.join();
  // Drops the first and third call and leaves the second, so the round still has one call to run.
  RemoveQueuedCalls(&ownerA);
  EXPECT_TRUE(CheckSynchronize(0));
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
}

TEST_F(MainThreadTest, CallThatRemovesLaterCallsIsHonoured) {
  // An object freed by one call must not be reached by its calls queued behind it.
  int reached = 0;
  bool removed = false;
  const int owner = 0;
  std::thread worker([&] {
    // Queued without an owner, so the removal inside it concerns only the call behind it. That
    // call already belongs to the running round and must still be skipped.
    QueueInMainThread([&] {
      RemoveQueuedCalls(&owner);
      removed = true;
    });
    QueueInMainThread([&] { ++reached; }, &owner);
  });
  worker.join();
  EXPECT_TRUE(CheckSynchronize(0));
  EXPECT_TRUE(removed) << "the first call must have run for the check below to mean anything";
  EXPECT_EQ(reached, 0);
  EXPECT_FALSE(CheckSynchronize(0)) << "the removed call is gone, not only postponed";
}

// Without a hook PumpMessages runs the queue itself; once a hook is set, it calls that.
TEST_F(MainThreadTest, PumpMessagesRunsQueueWithoutHostAndHookWithOne) {
  int ran = 0;
  std::thread worker([&] { QueueInMainThread([&] { ++ran; }); });
  worker.join();
  PumpMessages();
  EXPECT_EQ(ran, 1);

  int pumped = 0;
  SetPumpMessagesHook([&] { ++pumped; });
  PumpMessages();
  EXPECT_EQ(pumped, 1);
}

TEST_F(MainThreadTest, ManyWorkersWaitingAtOnceAllFinish) {
  std::atomic<int> done{0};
  std::atomic<int> sum{0};
  std::vector<std::thread> workers;
  for (int i = 1; i <= 8; ++i)
    workers.emplace_back([&, i] {
      // Each worker waits for its call before handing over the next, so calls from up to eight
      // workers are pending at once.
      for (int n = 0; n < 20; ++n) RunInMainThread([&, i] { sum += i; });
      ++done;
    });
  EXPECT_TRUE(PumpUntil([&] { return done.load() == 8; }));
  for (auto& t : workers) t.join();
  // Comes to 20 * 36 = 720; a lost call would lower the sum and a repeated one would raise it.
  EXPECT_EQ(sum.load(), 20 * (1 + 2 + 3 + 4 + 5 + 6 + 7 + 8));
}

}  // namespace
}  // namespace vantor
