#pragma once
// The player's own threads: the play thread (the SDL event loop and the refresh) and the event thread
// (delivers position and state changes). Internal header.
#include "platform/thread.h"
#include "player/custom_player.h"

namespace vantor {

// Runs play_loop; frees itself when it ends.
class TPlayThread final : public TThread {
public:
  explicit TPlayThread(TCustomPlayer* owner) : FOwner(owner) { SetFreeOnTerminate(true); }

protected:
  void Execute() override;

private:
  TCustomPlayer* FOwner;
};

// Takes entries out of the event ring and calls OnPosition and OnState. Does not free itself: the
// next open or the player's destructor ends and frees it.
class TEventThread final : public TThread {
public:
  explicit TEventThread(TCustomPlayer* owner) : FOwner(owner) {}
  ~TEventThread() override;

protected:
  void Execute() override;
  void TerminatedSet() override;

private:
  TCustomPlayer* FOwner;
};

}  // namespace vantor
