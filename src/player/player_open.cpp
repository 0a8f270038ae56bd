// Opening and stopping: the checks before an open, SDL started inside the host window, the hand-over
// to the engine, the work after a successful open, and the stop with its bounded wait.
#include <climits>
#include <cstdio>
#include <optional>
#include <thread>

#include "decoder/ff_decoder.h"
#include "engine/engine_sdl.h"
#include "engine/playback.h"
#include "loader/av_api.h"
#include "loader/sdl_loader.h"
#include "platform/environment.h"
#include "platform/main_thread.h"
#include "platform/signal_dispositions.h"
#include "platform/x11_connection.h"
#include "player/custom_player.h"
#include "player/player_engine_host.h"
#include "player/player_seams.h"
#include "player/player_threads.h"
#include "support/logger.h"
#include "support/options.h"

namespace vantor {

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// SDL_putenv keeps the text it is given as part of the environment; this one stays for the process.
char g_window_id_env[255];

}  // namespace

bool TCustomPlayer::Open(const TPathFileName& AFileName, THandle AScreenHandle, bool APaused) {
  return OpenMedia(AFileName, AScreenHandle, APaused, true);
}

bool TCustomPlayer::TryOpen(const TPathFileName& AFileName, THandle AScreenHandle, bool APaused) {
  return OpenMedia(AFileName, AScreenHandle, APaused, false);
}

bool TCustomPlayer::HasVideoState() const { return FPlayback->HasState(); }

std::shared_ptr<TVideoState> TCustomPlayer::CurrentState() const { return FPlayback->CurrentState(); }

bool TCustomPlayer::OpenMedia(const TPathFileName& AFileName, THandle AScreenHandle, bool APaused, bool AWait) {
  if (FTryOpen) {
    ReportError("Current trying open is not completed.");
    return false;
  }
  if (!MediaLibrariesLoaded()) {
    ReportError("FFmpeg libraries not loaded.");
    return false;
  }
  if (!SDLLibLoaded()) {
    ReportError("SDL not loaded.");
    return false;
  }
  ApplyPendingReset();
  FLoading = true;
  Stop(true);
  FLoading = false;
  // A playback torn down before (by itself, or by a stop that did not wait) may still be leaving
  // its play thread; the next one must not start before that thread has signalled its end.
  WaitForPlayThreadEnd();
  // A playback the stop above tore down clears the wanted-stream texts (the host sets them after
  // its own stop).
  if (IsMainThread() && FStreamsResetPending.exchange(false)) ResetWantedStreams();

  FPlayback->ClearDisplayRect();
  if (FEventThread) {
    FEventThread->Terminate();
    delete FEventThread;  // waits for it
    FEventThread = nullptr;
  }
  FPlayEvent->Clear();
  FLastPTS = kNoPTSValue;
  if (IsMainThread()) {
    // Events still queued by the previous playback reach the host before SDL restarts.
    SleepMs(10);
    CheckSynchronize(0);
    PumpMessages();
    SleepMs(10);
  }
  FPlayback->BeginOpen();
  bool sdlOk;
  {
    std::lock_guard<std::recursive_mutex> guard(SDLLoaderLock());
    sdlOk = InitSDLInWindow(AScreenHandle);
  }
  if (!sdlOk) return false;
  int fsWidth = 0, fsHeight = 0;
  if (!FSettings.DisableDisplay) {
    if (const SDL_VideoInfo* info = FSDL->SDL_GetVideoInfo()) {
      fsWidth = info->current_w;
      fsHeight = info->current_h;
    }
  }
  FPlayback->PrepareOpen(fsWidth, fsHeight);
  FTryOpen = true;
  FScreenHandle = AScreenHandle;
  FHostStopped = false;
  TPlaybackStart start;
  start.FileName = AFileName;
  start.Paused = APaused;
  start.Wait = AWait;
  start.ScreenHandle = AScreenHandle;
  start.Host = FEngineHost.get();
  start.SDL = FSDL.get();
  CopyOptionStore(FEngineOptions.get(), FOptions.get());
  start.Options = FEngineOptions.get();
  start.HostOutput = FVideoDriver == vdHost && !FSettings.DisableDisplay;
  start.HeadlessVideo = FSettings.DisableDisplay || FVideoDriver == vdDummy || start.HostOutput ||
                        GetEnv("SDL_VIDEODRIVER").value_or("") == "dummy";
  // An opener that is not the host's thread cannot carry out a pending reset of these texts; it
  // still must not use the cleared ones.
  start.DropWantedStreams = FStreamsResetPending;
  start.AspectRatio = FAspectRatio;
  start.BackColor = BackColor();
  start.WaveColor = WaveColor();
  start.AudioVolume = FAudioVolume;
  start.Mute = FMute;
  start.ReadTimeout = ReadTimeout();
  start.ScreenWidth = Fscreen_width;
  start.ScreenHeight = Fscreen_height;
  if (start.HostOutput) {
    // The host's widget is the window: its size, once it has told one.
    TCriticalSectionGuard guard(FHostSizeLock);
    if (FHostWidth > 0) {
      start.ScreenWidth = FHostWidth;
      start.ScreenHeight = FHostHeight;
    }
  }
  if (FPlayback->Open(FSettings, start)) {
    FSettings.FileName = AFileName;
    if (AWait) AfterOpen();
    return true;
  }
  FTryOpen = false;
  exit_playback();
  {
    std::lock_guard<std::recursive_mutex> guard(SDLLoaderLock());
    QuitSDL();
  }
  FScreenHandle = 0;
  return false;
}

void TCustomPlayer::EndFailedOpen(unsigned session) {
  std::lock_guard<std::recursive_mutex> guard(SDLLoaderLock());
  // An opener that has already taken its failure branch (opening in its own thread) has quit SDL.
  if (FSDLSession.load() != session || !FTryOpen) return;
  QuitSDL();
  FScreenWndProc.reset();
  FSDLWndProc.reset();
}

bool TCustomPlayer::InitSDLInWindow(THandle AScreenHandle) {
  // Whatever SDL's quit and init do to the host's signal handlers is undone when this returns, and
  // the X server is kept from resetting between SDL's connections (see the two classes).
  FSDLSession.fetch_add(1);
  TSignalDispositions hostSignals;
  std::optional<TX11ConnectionHolder> keepX11;
  // Only where SDL may talk to X: a dummy or framebuffer driver never does, and a stale DISPLAY
  // must not cost those opens the holder's wait.
  if (!FSettings.DisableDisplay && FVideoDriver != vdDummy && FVideoDriver != vdHost && FVideoDriver != vdGDI)
    keepX11.emplace();
  try {
    FSDL->SDL_Quit();
  } catch (...) {
  }
  if (const char* name = AudioDriverName(FAudioDriver))
    SetEnv("SDL_AUDIODRIVER", name);
  else
    RemoveEnv("SDL_AUDIODRIVER");
  if (FSettings.DisableDisplay)
    SetEnv("SDL_VIDEODRIVER", "dummy");
  else if (const char* name = VideoDriverName(FVideoDriver))
    SetEnv("SDL_VIDEODRIVER", name);
  else
    RemoveEnv("SDL_VIDEODRIVER");
  const bool inWindow = AScreenHandle != 0 && !FSettings.DisableDisplay;
  TWndProc hostProc;
  if (inWindow) {
    SetEnv("SDL_WINDOWID", std::to_string(AScreenHandle));
    hostProc = GetWindowProc(AScreenHandle);
  }
  // Without SDL's timer: nothing here sets an SDL timer, and its thread would wake every millisecond of
  // the playback (SDL_Delay and SDL_GetTicks work without it).
  const Uint32 flags = FSettings.DisableAudio ? SDL_INIT_VIDEO : (SDL_INIT_VIDEO | SDL_INIT_AUDIO);
  bool ok = FSDL->SDL_Init(flags) == 0;
  if (inWindow) {
    if (!ok) {
      std::snprintf(g_window_id_env, sizeof(g_window_id_env), "SDL_WINDOWID=%u", unsigned(AScreenHandle));
      FSDL->SDL_putenv(g_window_id_env);
      ok = FSDL->SDL_Init(flags) == 0;
    }
    if (!ok) {
      std::snprintf(g_window_id_env, sizeof(g_window_id_env), "SDL_WINDOWID=%ld", long(AScreenHandle));
      FSDL->SDL_putenv(g_window_id_env);
      ok = FSDL->SDL_Init(flags) == 0;
    }
    RemoveEnv("SDL_WINDOWID");
  }
  if (ok) {
    char name[256];
    if (FSDL->SDL_AudioDriverName(name, sizeof(name))) GetLogger()->Log(this, llInfo, "using audio driver: %s", name);
    if (FSDL->SDL_VideoDriverName(name, sizeof(name))) GetLogger()->Log(this, llInfo, "using video driver: %s", name);
    if (inWindow) {
      FScreenWndProc = hostProc;
      InstallSDLWindowProc(AScreenHandle);
      FSDLWndProc = GetWindowProc(AScreenHandle);
      if (FHijackWndProc) {
        if (!FObjectInstance)
          FObjectInstance = MakeWndProc([this](TWindowHandle h, unsigned m, std::uintptr_t w, std::intptr_t l) {
            return ScreenWndProc(h, m, w, l);
          });
        SetWindowProc(AScreenHandle, FObjectInstance);
      }
    }
    if (FVideoDriver == vdHost && !FSettings.DisableDisplay) {
      // The host's widget stands in for SDL's window: its resizes and keys are pushed as SDL's events.
      TCriticalSectionGuard guard(FPlayback->UpdateRectLock());
      FSDLAlive = true;
      FHostSDL = true;
    }
    FSDL->SDL_EventState(SDL_ACTIVEEVENT, SDL_IGNORE);
    // Mouse moves only for a host that listens to them: SDL reports every pixel.
    if (!OnMouseMove()) FSDL->SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
    FSDL->SDL_EventState(SDL_SYSWMEVENT, SDL_IGNORE);
    FSDL->SDL_EventState(SDL_USEREVENT, SDL_IGNORE);
  } else {
    char buf[512];
    std::snprintf(buf, sizeof(buf), "Could not initialize SDL with ScreenHandle(%u): %s", unsigned(AScreenHandle),
                  FSDL->SDL_GetError());
    ReportError(buf);
  }
  return ok;
}

void TCustomPlayer::AfterOpen() {
  SetDecoderFileHandle();
  FScreenPos = TWindowPos();
  FScreenPos.hwnd = FScreenHandle;
  FScreenPos.flags = 7;
  ResetOptionStore(FOptions.get());
  // The thread that runs OnFileOpen is marked while it does: a stop from inside the handler must not
  // wait for the start of the play thread, which waits for the handler to return.
  auto fileOpenEvent = [this] {
    FFileOpenEventThread = CurrentThreadID();
    DoFileOpenEvent();
    FFileOpenEventThread = 0;
  };
  if (FSettings.TriggerEventInMainThread)
    RunInMainThread(fileOpenEvent);
  else
    fileOpenEvent();
  FEventThread = new TEventThread(this);
  FEventThread->Start();
  FLooping = false;
  TThread* play = new TPlayThread(this);
  FStopEvent->ResetEvent();
  play->Start();
  while (!FLooping) SleepMs(10);
  FTryOpen = false;
}

void TCustomPlayer::SetDecoderFileHandle() {
  ::AVFormatContext* ic = FPlayback->InputContext();
  if (FDecoder && ic) FDecoder->SetFileHandle(ic);
}

void TCustomPlayer::DoFileOpenEvent() {
  auto handler = OnFileOpen();
  int sw = FPlayback->ScreenWidth(), sh = FPlayback->ScreenHeight();
  std::int64_t duration = 0;
  int fw = -1, fh = -1;
  if (handler && FPlayback->OpenedMedia(duration, fw, fh)) handler(this, duration, fw, fh, sw, sh);
  if (FScreenHandle && (sw == 0 || sh == 0)) {
    int w = 0, h = 0;
    if (GetWindowClientSize(FScreenHandle, w, h)) {
      sw = w;
      sh = h;
    }
  }
  FPlayback->SetScreenSize(sw, sh);
}

void TCustomPlayer::DoOpenFailedEvent() {
  if (auto handler = OnOpenFailed()) handler(this);
  FTryOpen = false;
}

void TCustomPlayer::free_video_state(const std::shared_ptr<TVideoState>& is) {
  FPlayback->Free(is);
}

void TCustomPlayer::exit_playback() {
  if (FPlayback->Close()) QuitSDL();
  FScreenWndProc.reset();
  FSDLWndProc.reset();
  ResetRunState();
  // The host's own stop has reset its settings on its thread already; what it has set since is kept.
  if (!FHostStopped.exchange(false)) {
    FStreamsResetPending = true;
    if (!FLoading) FResetPending = true;
  }
  // A seek or a pause waiting on the playback returns now.
  FPlayback->SignalEnd();
  // An empty line at the quiet level settles a pending run of repeated library lines.
  avutil::av_log(nullptr, AV_LOG_QUIET, "%s", static_cast<const char*>(nullptr));
}

void TCustomPlayer::QuitSDL() {
  // The window gets back the procedure SDL found, and no message reaches SDL after it is gone.
  {
    TCriticalSectionGuard guard(FPlayback->UpdateRectLock());
    FSDLAlive = false;
    FHostSDL = false;
    FPlayback->ClearScreen();
    if (FScreenHandle && FScreenWndProc) SetWindowProc(FScreenHandle, FScreenWndProc);
  }
  FSDL->SDL_Quit();
  if (FScreenHandle) InvalidateWindow(FScreenHandle);
}

void TCustomPlayer::Stop(bool AWaitForStop) {
  const bool hostStop = IsMainThread() && !FLoading;
  std::shared_ptr<TVideoState> is = CurrentState();
  if (is) {
    FPlayback->Unpause(is);
    if (hostStop) {
      // The host asked: the per-open settings are reset now, on its thread, so that what it sets
      // from here on is kept.
      FHostStopped = true;
      FResetPending = false;
      FStreamsResetPending = false;
      ResetPerOpenSettings();
      ResetWantedStreams();
    }
    FPlayback->PushQuit(is);
    is.reset();
    // The host may stop as soon as it has OnFileOpen, before the open has started the play thread and
    // reset the stop event, which would end the wait at once: wait for that start first (not from
    // inside OnFileOpen, whose return the start waits for).
    if (AWaitForStop && FFileOpenEventThread != CurrentThreadID()) {
      while (FTryOpen) {
        if (IsMainThread()) CheckSynchronize(0);
        SleepMs(1);
      }
    }
    if (AWaitForStop) WaitForStop();
  } else {
    // An open may be blocked in the input: a zero start time makes the interrupt check cancel it
    // (when ReadTimeout > 0). A state whose input is open is ended by its abort request.
    // The open may also be between two blocking calls, or in one that takes the interruption for an
    // end of input (probing a stream): the cancel stays until the open looks at it.
    FPlayback->CancelOpen(FTryOpen);
    // A playback may be in its teardown already, its state unpublished: the play thread still resets
    // the per-open fields, which the host's next open writes. The stop event is set when it has ended.
    if (AWaitForStop && IsMainThread()) {
      while (FStopEvent->WaitFor(100) == wrTimeout) {
        CheckSynchronize(0);
        PumpMessages();
      }
    }
  }
}

void TCustomPlayer::WaitForPlayThreadEnd() {
  while (FStopEvent->WaitFor(100) == wrTimeout) {
    if (IsMainThread()) {
      CheckSynchronize(0);
      PumpMessages();
    }
  }
}

void TCustomPlayer::WaitForStop() {
  int counter = 1;
  while (FStopEvent->WaitFor(100) == wrTimeout) {
    if (IsMainThread()) {
      CheckSynchronize(0);
      PumpMessages();
    }
    std::shared_ptr<TVideoState> is = CurrentState();
    if (!is) break;
    if (!FPlayback->DataLock().TryAcquireFor(100)) continue;
    counter++;
    is = CurrentState();
    if (!is) {
      FPlayback->DataLock().Release();
      break;
    }
    if ((counter > 10 && TPlayback::Reading(is)) || counter > 20) {
      is.reset();
      exit_playback();
      FPlayback->DataLock().Release();
      break;
    }
    FPlayback->PushQuit(is);
    FPlayback->DataLock().Release();
  }
  // The play thread signals the event as it ends (also after a forced teardown: its loop then
  // finds no state and leaves).
  while (FStopEvent->WaitFor(100) == wrTimeout) {
    if (IsMainThread()) {
      CheckSynchronize(0);
      PumpMessages();
    }
  }
}

}  // namespace vantor
