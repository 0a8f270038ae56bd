#pragma once
// Per-player SDL 1.2 loader. Each player owns one; all loaders share a registry of the SDL files
// loaded in the process and refuse a file another loader holds, so two players need two SDL files.
//
// Threads: SDLLoaderLock serialises every load and unload of every loader and guards LoadedSDLFiles.
// A loader's own fields are written only inside Load/Unload (under that lock) by the owning player's
// main thread; the player and the engine read the entry fields after a successful Load.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "loader/my_utils.h"
#include "loader/sdl_api.h"

namespace vantor {

// The SDL 1.2 file the player loads (Linux's name of the design's "SDL.dll").
inline constexpr const char* kSDLLibraryFile = "libSDL-1.2.so.0";

struct TSDL_version {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint8_t patch = 0;
};

class TSDLLoader {
public:
  TSDLLoader() = default;
  ~TSDLLoader();
  TSDLLoader(const TSDLLoader&) = delete;
  TSDLLoader& operator=(const TSDLLoader&) = delete;

  bool Load(const TPathFileName& APath, const TPathFileName& AFile);
  bool Loaded() const { return FHandle != 0 && FFixuped; }
  void Unload();

  const std::string& LastErrMsg() const { return FLastErrMsg; }
  TSDL_version SDLVersion() const { return FSDLVersion; }
  const TPathFileName& LibFile() const { return FLibFile; }
  TLibHandle Handle() const { return FHandle; }

#define VANTOR_SDL_ENTRY(field, exported) decltype(&::exported) field = nullptr;
#include "loader/entries/sdl.inc"
#undef VANTOR_SDL_ENTRY

private:
  void Release();  // caller holds SDLLoaderLock
  void Unbind();
  void ClearEntries();

  TPathFileName FLibFile;  // full name the library was loaded under; empty when none
  TLibHandle FHandle = 0;
  bool FFixuped = false;
  TSDL_version FSDLVersion;
  std::string FLastErrMsg;  // the last failure; a success does not clear it
};

// Guards LoadedSDLFiles and serialises loads and unloads; the player also holds it while it starts
// SDL inside its window. Recursive, like a Windows critical section.
std::recursive_mutex& SDLLoaderLock();
// Full names of the SDL files held by any loader (a copy, taken under the lock).
std::vector<std::string> LoadedSDLFiles();

}  // namespace vantor
