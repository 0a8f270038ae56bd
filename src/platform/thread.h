// A thread class in the manner of the VCL one, over std::thread.
//
// Life of a thread:
//
//   created (suspended) --Start()--> running Execute() --returns/throws--> OnTerminate (on the main
//   thread) --> finished --WaitFor()/destructor--> joined
//                                                  \--FreeOnTerminate--> deletes itself
//
// C++ has no hook that runs after the most-derived constructor, and starting the thread in the
// base constructor would let Execute() run on a half-built object. So a TThread is always created
// suspended: call Start() afterwards, or Start() as the last statement of the constructor of a
// final class, or use TThread::CreateStarted<T>(...).
//
// Execute() runs with every exception caught: the text of an escaping exception is kept in
// FatalException() and the thread finishes normally. Nothing a thread does ends the process.
//
// A subclass whose Execute() uses members of its own must end the thread in its own destructor
// (Terminate(); WaitFor();): the base destructor also ends it, but only after the subclass's
// members are gone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "platform/main_thread.h"

namespace vantor {

class TThread {
 public:
  TThread();
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Creates a T with the given arguments and starts it.
  template <class T, class... Args>
  static T* CreateStarted(Args&&... args) {
    T* thread = new T(std::forward<Args>(args)...);
    thread->Start();
    return thread;
  }

  // Starts Execute() on a new thread. Starting twice is a programming error (std::logic_error).
  // A thread terminated before it is started finishes without running Execute().
  void Start();
  // Asks Execute() to end: sets Terminated() and calls TerminatedSet().
  void Terminate();
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }

  // Waits until the thread has finished and returns ReturnValue(). On the main thread it keeps
  // running the calls queued for the main thread while it waits, so a thread that is inside
  // Synchronize/RunInMainThread can finish. Returns at once for a thread that was never started.
  // Waiting for a FreeOnTerminate thread, or for the calling thread itself, is a programming error
  // (std::logic_error).
  int WaitFor();

  // The object deletes itself on its own thread once Execute() and OnTerminate are done. Set it
  // before Start(), and do not touch the object from outside after it may have finished.
  bool FreeOnTerminate() const { return FFreeOnTerminate.load(std::memory_order_acquire); }
  void SetFreeOnTerminate(bool Value) { FFreeOnTerminate.store(Value, std::memory_order_release); }

  // The thread's id (CurrentThreadID() on that thread); 0 before Start().
  TThreadID ThreadID() const { return FThreadID.load(std::memory_order_acquire); }
  bool Started() const { return FStarted.load(std::memory_order_acquire); }
  // Execute() and OnTerminate are done.
  bool Finished() const { return FFinished.load(std::memory_order_acquire); }
  int ReturnValue() const { return FReturnValue.load(std::memory_order_acquire); }
  // The text of the exception that escaped Execute() or OnTerminate, empty when none did.
  std::string FatalException() const;

  // Runs Proc on the main thread and waits for it (directly when called on the main thread). An
  // exception thrown by Proc is rethrown in the caller.
  void Synchronize(const std::function<void()>& Proc) { RunInMainThread(Proc); }
  // Queues Proc for the main thread without waiting (runs it at once on the main thread). Calls
  // still pending when this object is destroyed are dropped, also when a FreeOnTerminate thread
  // deletes itself; use QueueInMainThread without an owner for a call that must outlive the thread.
  void Queue(std::function<void()> Proc) { QueueInMainThread(std::move(Proc), this); }

  // Called through Synchronize (on the main thread) after Execute() ends, with this thread.
  // Assign before Start().
  std::function<void(TThread*)> OnTerminate;

 protected:
  virtual void Execute() = 0;
  // Runs OnTerminate on the main thread when assigned.
  virtual void DoTerminate();
  // Called by Terminate() on the calling thread, after Terminated() has become true: a subclass that
  // blocks in a wait wakes it here.
  virtual void TerminatedSet() {}
  void SetReturnValue(int Value) { FReturnValue.store(Value, std::memory_order_release); }

 private:
  void ThreadProc(std::promise<void> IdKnown);
  // Waits for the end of Execute()/OnTerminate and joins the thread.
  void WaitForEnd();

  // --- flags read without a lock
  std::atomic<bool> FTerminated{false};        // written by any thread (Terminate)
  std::atomic<bool> FFreeOnTerminate{false};   // written by the owner before Start
  std::atomic<bool> FStarted{false};           // written by Start
  std::atomic<bool> FFinished{false};          // written by the thread, under FStateLock
  std::atomic<TThreadID> FThreadID{0};         // written by the thread as it starts
  std::atomic<int> FReturnValue{0};            // written by Execute (SetReturnValue)

  // --- guarded by FStateLock
  mutable std::mutex FStateLock;
  std::condition_variable FStateChanged;       // FFinished set
  std::string FFatalException;  // written by the thread

  // Written by Start (under FStateLock), detached by the thread itself when it frees itself (under
  // FStateLock), joined by one waiter at a time under FJoinLock.
  std::thread FThread;
  std::mutex FJoinLock;
};

}  // namespace vantor
