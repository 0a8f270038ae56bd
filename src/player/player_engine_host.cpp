// What the engine's threads ask of the player, and the report of a failed open.
#include "player/player_engine_host.h"

#include "decoder/ff_decoder.h"
#include "engine/playback.h"
#include "platform/main_thread.h"
#include "platform/thread.h"

namespace vantor {

template <>
void TOwnedDeleter<TPlayback>::operator()(TPlayback* playback) const {
  delete playback;
}

template <>
void TOwnedDeleter<TPlayerEngineHost>::operator()(TPlayerEngineHost* host) const {
  delete host;
}

// Reports a failed open: frees the state when the opener did not wait for the outcome (a waiting
// opener frees it itself), then fires OnOpenFailed, on the main thread when so configured.
class TFailThread final : public TThread {
public:
  TFailThread(TCustomPlayer* owner, std::shared_ptr<TVideoState> is, bool wait)
      : FOwner(owner), Fivs(std::move(is)), Fwait_for_stream_opened(wait), FSDLSession(owner->FSDLSession.load()) {
    SetFreeOnTerminate(true);
  }

protected:
  void Execute() override {
    if (!Fwait_for_stream_opened && Fivs) FOwner->free_video_state(Fivs);
    Fivs.reset();
    // A waiting opener quits SDL on its own failure path; otherwise nobody else would, and SDL's
    // procedure would stay in front of the host window, which then never paints the failure.
    const bool endSDL = !Fwait_for_stream_opened;
    if (FOwner->FSettings.TriggerEventInMainThread)
      RunInMainThread([this, endSDL] {
        if (endSDL) FOwner->EndFailedOpen(FSDLSession);
        FOwner->DoOpenFailedEvent();
      });
    else {
      if (endSDL) FOwner->EndFailedOpen(FSDLSession);
      FOwner->DoOpenFailedEvent();
    }
    FOwner->FFailThreads.fetch_sub(1);
  }

private:
  TCustomPlayer* FOwner;
  std::shared_ptr<TVideoState> Fivs;
  bool Fwait_for_stream_opened;
  unsigned FSDLSession;  // the SDL start of the failed open
};

void TPlayerEngineHost::StartFailThread(std::shared_ptr<TVideoState> is, bool wait_for_stream_opened) {
  FPlayer->FFailThreads.fetch_add(1);
  TThread* thread = new TFailThread(FPlayer, std::move(is), wait_for_stream_opened);
  thread->Start();
}

void TPlayerEngineHost::BeforeFindStreamInfo(AVFormatContext* ic) {
  auto handler = FPlayer->OnBeforeFindStreamInfo();
  if (!handler) return;
  if (FPlayer->FSettings.TriggerEventInMainThread)
    RunInMainThread([&] { handler(FPlayer, ic); });
  else
    handler(FPlayer, ic);
}

void TPlayerEngineHost::SetDecoderFileHandle(AVFormatContext* ic) {
  if (FPlayer->FDecoder) FPlayer->FDecoder->SetFileHandle(ic);
}

}  // namespace vantor
