// Opening and stopping: the checks before an open, SDL started inside the host window, the hand-over
// to the engine, the work after a successful open, and the stop with its bounded wait.
#include <climits>
#include <cstdio>
#include <optional>
#include <thread>

#include "decoder/ff_decoder.h"
#include "engine/sync_control.h"
#include "engine/video_state.h"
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

bool TCustomPlayer::HasVideoState() const { return FEngine->HasState(); }

std::shared_ptr<TVideoState> TCustomPlayer::CurrentState() const { return FEngine->CurrentState(); }

void TCustomPlayer::CopySettingsToEngine() {
  TEngineContext& E = *FEngine;
  TEngineSettings& S = E.Settings;
  S = TEngineSettings();
  S.ForceFormat = Ffile_iformat;
  S.DisableAudio = Faudio_disable;
  S.DisableVideo = Fvideo_disable || Fdisplay_disable;
  S.DisableSubtitle = Fsubtitle_disable;
  S.DisableDisplay = Fdisplay_disable;
  // An opener that is not the host's thread cannot carry out a pending reset of these texts; it
  // still must not use the cleared ones.
  const bool wantedCleared = FStreamsResetPending;
  for (int i = 0; i < 7; i++) S.WantedStreamSpec[i] = wantedCleared ? std::string() : Fwanted_stream_spec[i];
  S.start_time = Fstart_time;
  S.genpts = Fgenpts;
  S.fast = Ffast;
  S.lowres = Flowres;
  S.decoder_reorder_pts = Fdecoder_reorder_pts;
  S.framedrop = Fframedrop;
  S.audio_codec_name = Faudio_codec_name;
  S.video_codec_name = Fvideo_codec_name;
  S.subtitle_codec_name = Fsubtitle_codec_name;
  S.SubtitleFile = FSubtitleFile;
  S.rdftspeed = Frdftspeed;
  S.AudioFilters = Fafilters;
  S.DisableAudioFilter = FDisableAudioFilter;
  S.DisableVideoFilter = FDisableVideoFilter;
  S.ResetFilterAfterSeeking = FResetFilterAfterSeeking;
  S.VerticalFlip = FVerticalFlip;
  S.AutoRotate = Fautorotate;
  S.CheckIOEOF = FCheckIOEOF;
  S.CheckIOERR = FCheckIOERR;
  S.NegativeOneAsEOF = FNegativeOneAsEOF;
  S.CheckReadPause = FCheckReadPause;
  S.is_full_screen = Fis_full_screen;
  S.OpenInCallerThread = FOpenInCallerThread;
  S.TriggerEventInMainThread = FTriggerEventInMainThread;
  S.UseAudioPosition = FUseAudioPosition;
  S.PositionInterval = FPositionInterval;
  S.PlayTime = FPlayTime;
  S.RepeatType = FRepeatType;
  S.SyncType = Fav_sync_type;
  S.ShowMode = FShowMode;
  S.PlaybackSpeed = FPlaybackSpeed;
  S.UseSoundTouch = FUseSoundTouch;
  S.SoundTouchVer = FSoundTouchVer;
  S.WindowCaption = FWindowCaption;
  E.SDL = *FSDL;
  E.Host = FEngineHost.get();
  CopyOptionStore(FEngineOptions.get(), FOptions.get());
  E.Options = FEngineOptions.get();
  E.HeadlessVideo = Fdisplay_disable || FVideoDriver == vdDummy || GetEnv("SDL_VIDEODRIVER").value_or("") == "dummy";
  E.AspectRatio = FAspectRatio;
  E.BackColor = BackColor();
  E.WaveColor = WaveColor();
  E.AudioVolume = FAudioVolume;
  E.Mute = FMute;
  E.ReadTimeout = ReadTimeout();
  E.ScreenWidth = Fscreen_width;
  E.ScreenHeight = Fscreen_height;
  E.FrameWidth = 0;
  E.FrameHeight = 0;
  E.Seeking = false;
  E.PositionUpdateReq = false;
  E.PicturesShown = 0;
  E.FirstPictureTime = 0;
  E.AVDiffSum = 0;
  E.AVDiffMax = 0;
  E.AVDiffCount = 0;
}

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

  {
    TCriticalSectionGuard guard(FEngine->DisplayRectLock);
    FEngine->DisplayRect = TRect();
  }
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
  FEngine->OpenStartTime = avutil::av_gettime_relative();
  bool sdlOk;
  {
    std::lock_guard<std::recursive_mutex> guard(SDLLoaderLock());
    sdlOk = InitSDLInWindow(AScreenHandle);
  }
  if (!sdlOk) return false;
  FEngine->fs_screen_width = 0;
  FEngine->fs_screen_height = 0;
  if (!Fdisplay_disable) {
    if (const SDL_VideoInfo* info = FSDL->SDL_GetVideoInfo()) {
      FEngine->fs_screen_width = info->current_w;
      FEngine->fs_screen_height = info->current_h;
    }
  }
  FEngine->flush_pkt = AVPacket{};
  FEngine->flush_pkt.data = reinterpret_cast<std::uint8_t*>(&FEngine->flush_pkt);
  FEngine->OpenCanceled = false;
  FTryOpen = true;
  FScreenHandle = AScreenHandle;
  FEngine->ScreenHandle = AScreenHandle;
  FHostStopped = false;
  CopySettingsToEngine();
  FEngine->Settings.FileName = AFileName;
  if (open_video_state(FEngine.get(), AFileName, Ffile_iformat, APaused, AWait)) {
    Finput_filename = AFileName;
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
  if (!Fdisplay_disable && FVideoDriver != vdDummy && FVideoDriver != vdGDI) keepX11.emplace();
  try {
    FSDL->SDL_Quit();
  } catch (...) {
  }
  if (const char* name = AudioDriverName(FAudioDriver))
    SetEnv("SDL_AUDIODRIVER", name);
  else
    RemoveEnv("SDL_AUDIODRIVER");
  if (Fdisplay_disable)
    SetEnv("SDL_VIDEODRIVER", "dummy");
  else if (const char* name = VideoDriverName(FVideoDriver))
    SetEnv("SDL_VIDEODRIVER", name);
  else
    RemoveEnv("SDL_VIDEODRIVER");
  const bool inWindow = AScreenHandle != 0 && !Fdisplay_disable;
  TWndProc hostProc;
  if (inWindow) {
    SetEnv("SDL_WINDOWID", std::to_string(AScreenHandle));
    hostProc = GetWindowProc(AScreenHandle);
  }
  const Uint32 flags = Faudio_disable ? (SDL_INIT_VIDEO | SDL_INIT_TIMER) : (SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_TIMER);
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
    FSDL->SDL_EventState(SDL_ACTIVEEVENT, SDL_IGNORE);
    FSDL->SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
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
  if (TVideoState* is = FEngine->CurrentState().get()) SetDecoderFileHandleFor(is);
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
  if (FTriggerEventInMainThread)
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

void TCustomPlayer::SetDecoderFileHandleFor(TVideoState* is) {
  if (FDecoder && is->ic) FDecoder->SetFileHandle(is->ic);
}

void TCustomPlayer::DoFileOpenEvent() {
  std::shared_ptr<TVideoState> is = CurrentState();
  auto handler = OnFileOpen();
  int sw = FEngine->ScreenWidth, sh = FEngine->ScreenHeight;
  if (is && handler) {
    int fw = -1, fh = -1;
    if (is->video_st && is->video_st.load()->codecpar->width > 0) {
      fw = is->video_st.load()->codecpar->width;
      fh = is->video_st.load()->codecpar->height;
    }
    const std::int64_t duration = is->IsImage2 ? 0 : is->FileDuration;
    handler(this, duration, fw, fh, sw, sh);
  }
  if (FScreenHandle && (sw == 0 || sh == 0)) {
    int w = 0, h = 0;
    if (GetWindowClientSize(FScreenHandle, w, h)) {
      sw = w;
      sh = h;
    }
  }
  FEngine->ScreenWidth = sw;
  FEngine->ScreenHeight = sh;
}

void TCustomPlayer::DoOpenFailedEvent() {
  if (auto handler = OnOpenFailed()) handler(this);
  FTryOpen = false;
}

void TCustomPlayer::free_video_state(const std::shared_ptr<TVideoState>& is) {
  close_video_state(FEngine.get(), is.get());
  TCriticalSectionGuard guard(FEngine->StateLock);
  if (FEngine->VideoState == is) FEngine->VideoState.reset();
  if (FEngine->VideoStateCB == is) FEngine->VideoStateCB.reset();
}

void TCustomPlayer::exit_playback() {
  std::shared_ptr<TVideoState> is;
  {
    TCriticalSectionGuard guard(FEngine->StateLock);
    is = FEngine->VideoState;
  }
  if (is) {
    FLastDropsEarly = is->frame_drops_early.load();
    FLastDropsLate = is->frame_drops_late.load();
    close_video_state(FEngine.get(), is.get());
    {
      TCriticalSectionGuard guard(FEngine->StateLock);
      if (FEngine->VideoState == is) FEngine->VideoState.reset();
      if (FEngine->VideoStateCB == is) FEngine->VideoStateCB.reset();
    }
    is.reset();
    QuitSDL();
  }
  FScreenWndProc.reset();
  FSDLWndProc.reset();
  ResetRunState();
  // The host's own stop has reset its settings on its thread already; what it has set since is kept.
  if (!FHostStopped.exchange(false)) {
    FStreamsResetPending = true;
    if (!FLoading) FResetPending = true;
  }
  // A seek or a pause waiting on the playback returns now.
  FEngine->SeekEvent.SetEvent();
  FEngine->PictEvent.SetEvent();
  // An empty line at the quiet level settles a pending run of repeated library lines.
  avutil::av_log(nullptr, AV_LOG_QUIET, "%s", static_cast<const char*>(nullptr));
}

void TCustomPlayer::QuitSDL() {
  // The window gets back the procedure SDL found, and no message reaches SDL after it is gone.
  {
    TCriticalSectionGuard guard(FEngine->UpdateRectLock);
    FSDLAlive = false;
    FEngine->screen = nullptr;
    if (FScreenHandle && FScreenWndProc) SetWindowProc(FScreenHandle, FScreenWndProc);
  }
  FSDL->SDL_Quit();
  if (FScreenHandle) InvalidateWindow(FScreenHandle);
}

void TCustomPlayer::Stop(bool AWaitForStop) {
  const bool hostStop = IsMainThread() && !FLoading;
  std::shared_ptr<TVideoState> is = CurrentState();
  if (is) {
    {
      TCriticalSectionGuard pause(FEngine->PauseLock);
      if (is->paused) toggle_pause_state(FEngine.get(), is.get());
      is->step = 0;
    }
    if (hostStop) {
      // The host asked: the per-open settings are reset now, on its thread, so that what it sets
      // from here on is kept.
      FHostStopped = true;
      FResetPending = false;
      FStreamsResetPending = false;
      ResetPerOpenSettings();
      ResetWantedStreams();
    }
    push_quit_event(FEngine.get(), is.get());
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
    FEngine->LastRead = 0;
    {
      TCriticalSectionGuard guard(FEngine->StateLock);
      if (FEngine->VideoStateCB && FEngine->VideoStateCB->FileOpened == 1)
        FEngine->VideoStateCB->abort_request = 1;
      else if (FTryOpen)
        FEngine->OpenCanceled = true;
    }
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
    if (!FEngine->DataLock.TryAcquireFor(100)) continue;
    counter++;
    is = CurrentState();
    if (!is) {
      FEngine->DataLock.Release();
      break;
    }
    if ((counter > 10 && is->Reading) || counter > 20) {
      is.reset();
      exit_playback();
      FEngine->DataLock.Release();
      break;
    }
    push_quit_event(FEngine.get(), is.get());
    FEngine->DataLock.Release();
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
