// The player's wrappers around the process-wide media library loader and its own SDL loader.
// Library load failures are reported only through LastErrMsg and the result, as the loaders word them.
#include "loader/av_api.h"
#include "loader/ff_loader.h"
#include "loader/sdl_loader.h"
#include "platform/dynlib.h"
#include "player/custom_player.h"
#include "engine/engine_sdl.h"
#include "player/player_seams.h"
#include "support/logger.h"

namespace vantor {

bool TCustomPlayer::AVLibLoaded() const { return MediaLibrariesLoaded() && (!FAutoLoadSDL || SDLLibLoaded()); }

bool TCustomPlayer::LoadAVLib(const TPathFileName& APath, bool AAutoLoadSDL) {
  FFLoader->SetLibraryPath(APath);
  if (!FFLoader->Load(PlayerLibraries)) {
    SetLastErrMsg(FFLoader->LastErrMsg());
    return false;
  }
  ResetOptionStore(FOptions.get());
  FAutoLoadSDL = AAutoLoadSDL;
  bool result = true;
  if (FAutoLoadSDL) result = LoadSDLLib(APath, kSDLLibraryFile);
  // The tempo library is optional: without it tempo change is unavailable, playback still works.
  if (FFLoader->Load(libSoundTouch)) {
    FSettings.SoundTouchVer = soundtouch::soundtouch_getVersionId();
  } else {
    GetLogger()->Log(this, llWarning, FFLoader->LastErrMsg());
  }
  // So is libass: without it text subtitles are not drawn.
  if (!FFLoader->Load(libAss)) GetLogger()->Log(this, llWarning, FFLoader->LastErrMsg());
  return result;
}

namespace {
constexpr const char* kUnloadWhilePlaying = "Cannot unload the libraries while a media is open or opening.";
}

void TCustomPlayer::UnloadAVLib() {
  // Playback threads and a failure report still in flight call into these libraries.
  if (HasVideoState() || FTryOpen || FFailThreads > 0) {
    ReportError(kUnloadWhilePlaying);
    return;
  }
  // The store's dictionaries come from the utility library's allocator: once it is unbound they can
  // no longer be freed, so they go first.
  if (MediaLibrariesLoaded()) {
    ReleaseOptionStore(FOptions.get());
    ReleaseOptionStore(FEngineOptions.get());
  }
  FFLoader->Unload(PlayerLibraries);
  if (FAutoLoadSDL) FSDLLoader->Unload();
  FFLoader->Unload(libSoundTouch);
  FFLoader->Unload(libAss);
  FSettings.SoundTouchVer = 0;
  // The forced input format lives inside the format library just unloaded.
  FSettings.ForceFormat = nullptr;
}

bool TCustomPlayer::SDLLibLoaded() const { return FSDLLoader->Loaded(); }

bool TCustomPlayer::LoadSDLLib(const TPathFileName& APath, const TPathFileName& AFile) {
  const bool ok = FSDLLoader->Load(APath, AFile);
  if (ok) {
    BindSDLEntries();
  } else {
    ClearSDLEntries();
    SetLastErrMsg(FSDLLoader->LastErrMsg());
  }
  return ok;
}

// The entry table keeps its pointers: nothing calls SDL once the library is gone, since every open
// checks SDLLibLoaded first and the next load rebinds the table.
void TCustomPlayer::UnloadSDLLib() {
  if (HasVideoState() || FTryOpen || FFailThreads > 0) {
    ReportError(kUnloadWhilePlaying);
    return;
  }
  FSDLLoader->Unload();
}

void TCustomPlayer::BindSDLEntries() {
#define VANTOR_SDL_ENTRY(field, exported) FSDL->field = FSDLLoader->field;
#include "loader/entries/sdl.inc"
#undef VANTOR_SDL_ENTRY
  if (const TLibHandle handle = FSDLLoader->Handle()) {
    FSDL->SDL_LockSurface = reinterpret_cast<decltype(FSDL->SDL_LockSurface)>(DynLibSymbol(handle, "SDL_LockSurface"));
    FSDL->SDL_UnlockSurface =
        reinterpret_cast<decltype(FSDL->SDL_UnlockSurface)>(DynLibSymbol(handle, "SDL_UnlockSurface"));
  }
}

void TCustomPlayer::ClearSDLEntries() { *FSDL = TPlayerSDL(); }

}  // namespace vantor
