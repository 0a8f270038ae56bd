/*
 * Exercises the waiting primitives that the rest of the program synchronises with: events in both
 * reset modes, the recursive mutex object and the critical section with its guard. Helper threads
 * meet the test thread through events and joins instead of sleeps, so the outcome does not depend
 * on which side runs first. Helper threads pass most results back in atomics, which the test
 * checks after a join or an event has ordered the accesses. Waits that must time out are kept to a
 * few milliseconds, while waits that depend on another thread get a long limit that is spent only
 * on failure.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

namespace vantor {
namespace {

// Long enough that a correct wait never reaches it, even on a loaded machine.
constexpr uint32_t kGenerousMs = 20000;

TEST(TEvent, ManualResetStaysSignalledUntilReset) {
  TEvent e;  // manual reset, not signalled
  EXPECT_FALSE(e.IsSignaled());
  EXPECT_EQ(e.WaitFor(0), wrTimeout);
  EXPECT_EQ(e.WaitFor(10), wrTimeout);

  e.SetEvent();
  EXPECT_EQ(e.WaitFor(0), wrSignaled);
  EXPECT_EQ(e.WaitFor(kInfinite), wrSignaled);
  EXPECT_TRUE(e.IsSignaled());

  e.ResetEvent();
  EXPECT_EQ(e.WaitFor(10), wrTimeout);
}

TEST(TEvent, InitialStateSignalled) {
  // The first argument selects manual reset and the second the initial state, so this event is
  // signalled before anyone sets it.
  TEvent e(true, true);
  EXPECT_EQ(e.WaitFor(0), wrSignaled);
}

TEST(TEvent, ManualResetReleasesEveryWaiter) {
  TEvent e;
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      // Only a signalled wait counts, so a waiter that times out leaves the total below 4.
      if (e.WaitFor(kGenerousMs) == wrSignaled) ++released;
    });
  // Some threads may not have reached their wait yet; they pass as well, because a manual-reset
  // event stays signalled.
  e.SetEvent();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 4);
}

TEST(TEvent, AutoResetConsumesTheSignal) {
  TEvent e(false, false);
  e.SetEvent();
  e.SetEvent();  // a second set before any wait does not count twice
  EXPECT_EQ(e.WaitFor(0), wrSignaled);
  EXPECT_EQ(e.WaitFor(0), wrTimeout);
  EXPECT_FALSE(e.IsSignaled());
}

TEST(TEvent, AutoResetReleasesOneWaiterPerSet) {
  TEvent e(false, false);
  TEvent oneDone(true, false);
  std::atomic<int> released{0};
  auto waiter = [&] {
    if (e.WaitFor(kGenerousMs) == wrSignaled) {
      ++released;
      // Set after the increment, so that whoever wakes on oneDone already sees the count of 1.
      oneDone.SetEvent();
    }
  };
  std::thread a(waiter), b(waiter);
  e.SetEvent();
  ASSERT_EQ(oneDone.WaitFor(kGenerousMs), wrSignaled);
  EXPECT_EQ(released.load(), 1);
  EXPECT_FALSE(e.IsSignaled()) << "the released waiter must have consumed the signal";
  // This set must follow the consumption checked above. Two sets in a row would merge into one
  // signal, and the second waiter would time out with the count stuck at 1.
  e.SetEvent();
  a.join();
  b.join();
  EXPECT_EQ(released.load(), 2);
}

TEST(TEvent, TimedWaitEndsWhenSetFromAnotherThread) {
  TEvent e;
  std::thread setter([&] { e.SetEvent(); });
  EXPECT_EQ(e.WaitFor(kGenerousMs), wrSignaled);
  setter.join();
}

// The fine-grained wait paces the play thread: it must end early when set from another thread, time
// out when nobody sets it, and consume the signal of an automatic-reset event like WaitFor.
TEST(TEvent, MicrosecondWaitEndsOnSetTimesOutOtherwiseAndConsumesTheSignal) {
  TEvent e(false, false);
  EXPECT_EQ(e.WaitForMicroseconds(std::chrono::microseconds(500)), wrTimeout);
  std::thread setter([&] { e.SetEvent(); });
  // The limit converts from 20000 ms to 20000000 microseconds.
  EXPECT_EQ(e.WaitForMicroseconds(std::chrono::milliseconds(kGenerousMs)), wrSignaled);
  setter.join();
  EXPECT_FALSE(e.IsSignaled());
  e.SetEvent();
  // A zero wait still takes a signal that is already there; the next one finds it used up.
  EXPECT_EQ(e.WaitForMicroseconds(std::chrono::microseconds(0)), wrSignaled);
  EXPECT_EQ(e.WaitForMicroseconds(std::chrono::microseconds(0)), wrTimeout);
}

TEST(TMutexObj, TimedWaitFailsWhileAnotherThreadHoldsIt) {
  TMutexObj m;
  // The handshake: held tells the test that the mutex is taken, release tells the holder to let it
  // go.
  TEvent held, release;
  std::thread holder([&] {
    ASSERT_EQ(m.WaitFor(kGenerousMs), wrSignaled);
    held.SetEvent();
    release.WaitFor(kGenerousMs);
    m.Release();
  });
  ASSERT_EQ(held.WaitFor(kGenerousMs), wrSignaled);
  EXPECT_EQ(m.WaitFor(0), wrTimeout);
  EXPECT_EQ(m.WaitFor(30), wrTimeout);
  EXPECT_FALSE(m.TryAcquire());
  EXPECT_FALSE(m.TryAcquireFor(10));
  EXPECT_FALSE(m.HeldByCurrentThread());

  release.SetEvent();
  EXPECT_EQ(m.WaitFor(kGenerousMs), wrSignaled);  // obtained as soon as the holder lets go
  EXPECT_TRUE(m.HeldByCurrentThread());
  m.Release();
  holder.join();
}

TEST(TMutexObj, OwnerMayTakeItAgainAndMustReleaseEachTime) {
  TMutexObj m;
  // The ownership count goes to 2 here, then to 1 and 0 with the two releases; other threads can
  // get in only at 0.
  ASSERT_EQ(m.WaitFor(0), wrSignaled);
  ASSERT_EQ(m.WaitFor(0), wrSignaled);
  m.Release();

  std::atomic<int> result{-1};
  // The attempt needs a thread of its own, since the owner would simply take the mutex once more.
  std::thread other([&] { result = m.WaitFor(0); });
  other.join();
  EXPECT_EQ(result.load(), wrTimeout) << "one Release of two acquisitions must keep the mutex owned";

  m.Release();
  std::thread again([&] {
    result = m.WaitFor(0);
    // Ownership belongs to the thread, so this one must give the mutex back before it ends.
    if (result == wrSignaled) m.Release();
  });
  again.join();
  EXPECT_EQ(result.load(), wrSignaled);
}

TEST(TMutexObj, ReleaseByNonOwnerThrows) {
  TMutexObj m;
  EXPECT_THROW(m.Release(), std::system_error);  // not owned at all
  m.Acquire();
  std::atomic<bool> threw{false};
  std::thread other([&] {
    // An exception that left the thread function would end the whole process, so it is caught here
    // and handed over as a flag.
    try {
      m.Release();
    } catch (const std::system_error&) {
      threw = true;
    }
  });
  other.join();
  EXPECT_TRUE(threw.load());
  EXPECT_TRUE(m.HeldByCurrentThread());
  m.Release();
}

TEST(TCriticalSection, RecursiveForOwnerExclusiveForOthers) {
  TCriticalSection cs;
  std::atomic<int> otherGot{-1};
  // Returns 1 if a fresh thread could enter and 0 if not. The join comes before the read, so the
  // answer belongs to this call, and a successful entry is undone, leaving the section as it was.
  auto tryFromOther = [&] {
    std::thread t([&] {
      const bool got = cs.TryEnter();
      otherGot = got ? 1 : 0;
      if (got) cs.Leave();
    });
    t.join();
    return otherGot.load();
  };

  cs.Enter();
  {
    TCriticalSectionGuard again(cs);  // re-entering from the owner must not block
    EXPECT_EQ(tryFromOther(), 0);
  }
  EXPECT_EQ(tryFromOther(), 0) << "still held once after the inner guard";
  cs.Leave();
  EXPECT_EQ(tryFromOther(), 1);
}

TEST(TCriticalSection, GuardSerialisesWriters) {
  TCriticalSection cs;
  long counter = 0;  // guarded by cs
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i)
    writers.emplace_back([&] {
      for (int n = 0; n < 10000; ++n) {
        TCriticalSectionGuard g(cs);
        // An unguarded increment could overwrite another thread's; 4 writers times 10000 rounds
        // give 40000 only if none is lost.
        ++counter;
      }
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(counter, 40000);
}

}  // namespace
}  // namespace vantor
