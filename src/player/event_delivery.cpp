// Event delivery: position and state changes go into a small ring and an event thread calls the
// host's handlers, on the main thread by default, so no playback thread ever waits for the host.
#include "platform/main_thread.h"
#include "player/custom_player.h"
#include "player/player_threads.h"

namespace vantor {

namespace {
constexpr std::int32_t kKindNone = 0, kKindPosition = 1, kKindState = 2, kKindEnd = 3, kKindKey = kPlayEventKey,
                       kKindHostPicture = kPlayEventHostPicture;
constexpr int kRing = TPlayEventRing::kSize;
}  // namespace

void TPlayEventRing::Clear() {
  TMutexGuard guard(Lock);
  Head = 0;
  Tail = 0;
  HostPictureQueued = false;
  for (TPlayEventEntry& entry : Entries) entry = TPlayEventEntry{};
  Event.SetEvent();
}

void TPlayEventRing::Push(const TPlayEventEntry& entry) {
  TMutexGuard guard(Lock);
  if (entry.Kind == kKindHostPicture) {
    if (HostPictureQueued) return;
    HostPictureQueued = true;
  }
  const int newest = (Tail + kRing - 1) % kRing;
  if (Head == Tail || Entries[newest].Kind != entry.Kind || entry.Kind == kKindKey ||
      entry.Kind == kPlayEventMouseDown) {
    Tail = (Tail + 1) % kRing;
    if (Tail == Head) {
      // The oldest goes; a host picture dropped so must not keep the next ones from being queued.
      if (Entries[Head].Kind == kKindHostPicture && entry.Kind != kKindHostPicture) HostPictureQueued = false;
      Head = (Head + 1) % kRing;
    }
  }
  Entries[(Tail + kRing - 1) % kRing] = entry;
  Event.SetEvent();
}

void TPlayEventRing::HostPictureDelivered() {
  TMutexGuard guard(Lock);
  HostPictureQueued = false;
}

TPlayEventEntry TPlayEventRing::Pop() {
  TMutexGuard guard(Lock);
  TPlayEventEntry result;
  if (Head != Tail) {
    result = Entries[Head];
    Entries[Head] = TPlayEventEntry{};
    Head = (Head + 1) % kRing;
  }
  if (Head == Tail) Event.ResetEvent();
  return result;
}

void TCustomPlayer::ChangeState(TPlayState AState) {
  FState = AState;
  if (OnState())
    FPlayEvent->Push({kKindState, AState});
  else if (AState == psStop)
    FPlayEvent->Push({kKindEnd, 0});
}

TEventThread::~TEventThread() {
  Terminate();
  WaitFor();
}

void TEventThread::TerminatedSet() { FOwner->FPlayEvent->Event.SetEvent(); }

void TEventThread::Execute() {
  TCustomPlayer* p = FOwner;
  auto deliver = [p](auto call) {
    if (p->FSettings.TriggerEventInMainThread)
      RunInMainThread(call);
    else
      call();
  };
  bool deliveredStop = false;
  while (!Terminated()) {
    const TPlayEventEntry entry = p->FPlayEvent->Pop();
    if (entry.Kind == kKindPosition) {
      p->FEventPTS = entry.Value;
      deliver([p] {
        if (auto handler = p->OnPosition()) handler(p, p->FEventPTS);
      });
    } else if (entry.Kind == kKindState) {
      p->FEventState = static_cast<TPlayState>(entry.Value);
      deliver([p] {
        if (auto handler = p->OnState()) handler(p, p->FEventState);
      });
      if (p->FEventState == psStop) {
        deliveredStop = true;
        break;
      }
    } else if (entry.Kind == kKindKey) {
      p->FEventKey = entry.Value;
      deliver([p] {
        if (auto handler = p->OnKeyDown())
          handler(p, TKey(p->FEventKey & 0xFFFFFFFF), unsigned(std::uint64_t(p->FEventKey) >> 32));
      });
    } else if (entry.Kind == kKindHostPicture) {
      deliver([p] {
        // Cleared before the handler runs: a picture published while it paints queues the next one.
        p->FPlayEvent->HostPictureDelivered();
        if (auto handler = p->OnHostPicture()) handler(p);
      });
    } else if (entry.Kind == kPlayEventMouseDown || entry.Kind == kPlayEventMouseMove) {
      const bool down = entry.Kind == kPlayEventMouseDown;
      deliver([p, down, v = entry.Value] {
        if (auto handler = down ? p->OnMouseDown() : p->OnMouseMove())
          handler(p, int(v >> 32), int((v >> 16) & 0xFFFF), int(v & 0xFFFF));
      });
    } else if (entry.Kind == kKindEnd) {
      break;
    }
    while (!Terminated() && p->FPlayEvent->Event.WaitFor(100) != wrSignaled) {
    }
  }
  if (!deliveredStop) {
    p->FEventState = psStop;
    deliver([p] {
      if (auto handler = p->OnState()) handler(p, p->FEventState);
    });
  }
}

}  // namespace vantor
