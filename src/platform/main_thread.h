// The main thread and the calls other threads hand to it.
//
// The main thread is the thread that started the process (recorded when the library is loaded;
// a host or a test may name another with SetMainThread). Other threads reach it through a queue of
// calls: RunInMainThread queues a call and waits until the main thread has run it; QueueInMainThread
// queues one without waiting. The main thread runs the queue in CheckSynchronize. Whoever owns the
// main thread's loop must call CheckSynchronize:
//   - a host with an event loop installs a wake hook (SetWakeMainThreadHook) that posts a call to
//     CheckSynchronize into its loop; the hook runs on the queuing thread each time a call is queued;
//   - code that blocks the main thread while waiting for another thread must keep servicing the
//     queue, or a thread waiting in RunInMainThread and the main thread waiting for that thread
//     dead-lock each other. Wait in slices and call CheckSynchronize (or PumpMessages) between them,
//     or wait with CheckSynchronize(timeout) itself. TThread::WaitFor does this on the main thread.
//
// Exceptions: a call run for RunInMainThread that throws has its exception caught on the main thread
// and rethrown in the waiting caller (so it ends up where the call was made, for example in a
// thread's FatalException). A queued call that throws has its exception caught and reported to the
// exception hook. No exception of a queued call ever leaves CheckSynchronize.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vantor {

// Thread identifiers are the kernel's thread ids (gettid): stable, unique while the thread lives,
// printable in 32 bits, and the same numbers that debuggers and /proc show.
using TThreadID = uint32_t;

// The calling thread's id.
TThreadID CurrentThreadID();
// The main thread's id: the thread that started the process unless SetMainThread said otherwise.
TThreadID MainThreadID();
bool IsMainThread();
// Makes the calling thread the main thread (for hosts that run their loop on another thread, and
// for tests).
void SetMainThread();
// Makes the given thread the main thread.
void SetMainThreadID(TThreadID ThreadID);

// Runs Proc on the main thread and waits for it; on the main thread, calls it at once. An exception
// thrown by Proc is rethrown here.
void RunInMainThread(const std::function<void()>& Proc);

// Queues Proc for the main thread and returns at once; on the main thread, calls it at once.
// Owner tags the call so that RemoveQueuedCalls(Owner) can drop it while it is still pending
// (an object that goes away must drop calls that refer to it).
void QueueInMainThread(std::function<void()> Proc, const void* Owner = nullptr);
// Drops the queued, not yet started calls tagged with Owner. Calls of RunInMainThread are never
// dropped (their callers wait for them).
void RemoveQueuedCalls(const void* Owner);

// Runs the calls queued for the main thread, in queue order; when none is pending, first waits up
// to TimeoutMs milliseconds for one to arrive (or for WakeMainThreadWaiters). Returns whether any
// call ran. Does nothing and returns false on any other thread than the main thread.
bool CheckSynchronize(int TimeoutMs = 0);

// Wakes a main thread waiting inside CheckSynchronize(timeout) without queueing a call: a thread
// that ends calls it so that a main thread waiting for it in slices notices at once.
void WakeMainThreadWaiters();

// The host's wake hook (empty function: none). Called on the queuing thread, outside every lock of
// this module, each time a call is queued for the main thread.
void SetWakeMainThreadHook(std::function<void()> Hook);

// Where an exception thrown by a queued call (QueueInMainThread) is reported, with its text. Without
// a hook the text goes to standard error.
void SetMainThreadExceptionHook(std::function<void(const std::string&)> Hook);

// Dispatches the calling thread's pending host messages. A host installs its pump (Qt: processEvents);
// without one, on the main thread, it runs the pending main-thread calls (CheckSynchronize(0)).
void PumpMessages();
void SetPumpMessagesHook(std::function<void()> Hook);

}  // namespace vantor
