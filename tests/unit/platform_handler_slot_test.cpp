#include "platform/handler_slot.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

namespace vantor {
namespace {

using TIntEvent = std::function<int()>;

TEST(THandlerSlot, SetGetAndClearKeepAssignedInStep) {
  TCriticalSection lock;
  THandlerSlot<TIntEvent> slot(lock);
  EXPECT_FALSE(slot.Assigned());
  EXPECT_FALSE(slot.Get());
  EXPECT_EQ(slot.Share(), nullptr);

  slot.Set([] { return 7; });
  EXPECT_TRUE(slot.Assigned());
  ASSERT_TRUE(slot.Get());
  EXPECT_EQ(slot.Get()(), 7);
  ASSERT_NE(slot.Share(), nullptr);
  EXPECT_EQ((*slot.Share())(), 7);

  slot.Set(TIntEvent());  // an empty function clears, as Clear does
  EXPECT_FALSE(slot.Assigned());
  EXPECT_FALSE(slot.Get());
  EXPECT_EQ(slot.Share(), nullptr);

  slot.Set([] { return 8; });
  slot.Clear();
  EXPECT_FALSE(slot.Assigned());
  EXPECT_EQ(slot.Share(), nullptr);
}

// A thread that took the handler may still call it after the owner replaced or cleared it; what the
// handler captured lives until the last taker lets go.
TEST(THandlerSlot, AHandlerTakenOutlivesItsReplacement) {
  TCriticalSection lock;
  THandlerSlot<TIntEvent> slot(lock);
  auto token = std::make_shared<int>(5);
  std::weak_ptr<int> watch = token;
  slot.Set([token] { return *token; });
  token.reset();

  std::shared_ptr<const TIntEvent> taken = slot.Share();
  slot.Set([] { return 9; });
  slot.Clear();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ((*taken)(), 5);
  EXPECT_FALSE(watch.expired());
  taken.reset();
  EXPECT_TRUE(watch.expired());
}

// What a replaced handler captured is destroyed with the lock free, so that its destructor may wait
// for a thread that takes a handler meanwhile.
TEST(THandlerSlot, AReplacedHandlerIsReleasedOutsideTheLock) {
  struct TProbe {
    TProbe(TCriticalSection* ALock, bool* ALockFree) : Lock(ALock), LockFree(ALockFree) {}
    TCriticalSection* Lock;
    bool* LockFree;
    ~TProbe() {
      std::thread other([this] {
        if (Lock->TryEnter()) {
          *LockFree = true;
          Lock->Leave();
        }
      });
      other.join();
    }
  };
  TCriticalSection lock;
  THandlerSlot<TIntEvent> slot(lock);
  for (bool byClear : {false, true}) {
    SCOPED_TRACE(byClear ? "Clear" : "Set");
    bool lockFree = false;
    auto probe = std::make_shared<TProbe>(&lock, &lockFree);
    slot.Set([probe] { return 1; });
    probe.reset();
    if (byClear) {
      slot.Clear();
    } else {
      slot.Set([] { return 2; });
    }
    EXPECT_TRUE(lockFree);
  }
}

}  // namespace
}  // namespace vantor
