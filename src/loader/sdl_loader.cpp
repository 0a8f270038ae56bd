/*
 * Loads one SDL 1.2 library per loader object, binds its entry points into the object's fields and
 * keeps a process-wide list of the files in use. Load refuses a listed name, drops what the object
 * held before, then opens and binds the library; the name joins the list only once all that has
 * succeeded. Release undoes this in a fixed order: quit SDL, clear the fields, free the handle,
 * take the name off the list.
 */
#include "loader/sdl_loader.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

namespace vantor {

namespace {

std::vector<std::string>& Files() {  // guarded by SDLLoaderLock()
  // Allocated once and not deleted, so a loader destroyed during process exit can still reach the
  // list.
  static auto* files = new std::vector<std::string>;
  return *files;
}

auto FindFile(const std::string& name) {
  return std::find_if(Files().begin(), Files().end(),
                      [&](const std::string& f) { return ::strcasecmp(f.c_str(), name.c_str()) == 0; });
}

std::string Trim(const std::string& s) {
  auto blank = [](unsigned char c) { return c <= ' '; };
  auto b = std::find_if_not(s.begin(), s.end(), blank);
  auto e = std::find_if_not(s.rbegin(), s.rend(), blank).base();
  return b < e ? std::string(b, e) : std::string();
}

}  // namespace

std::recursive_mutex& SDLLoaderLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

std::vector<std::string> LoadedSDLFiles() {
  std::lock_guard guard(SDLLoaderLock());
  return Files();
}

TSDLLoader::~TSDLLoader() { Unload(); }

bool TSDLLoader::Load(const TPathFileName& APath, const TPathFileName& AFile) {
  const std::string fullName = Trim(APath).empty() ? AFile : IncludeTrailingPathDelimiter(APath) + AFile;
  if (Loaded() && FLibFile == fullName) return true;

  std::lock_guard guard(SDLLoaderLock());
  // This check comes before Release, so a refused Load leaves the library this object already
  // holds loaded and bound.
  if (FindFile(fullName) != Files().end()) {
    FLastErrMsg = fullName + " alreay loaded in another instance.";
    return false;
  }
  Release();

  int error = 0;
  FHandle = LoadLibraryFromPath(APath, AFile, error);
  if (!FHandle) {
    std::string text = SysErrorMessage(error);
    // The search resumes after the inserted name; a name that itself contains %1 would otherwise
    // be replaced without end.
    for (std::size_t pos = 0; (pos = text.find("%1", pos)) != std::string::npos; pos += fullName.size())
      text.replace(pos, 2, fullName);
    FLastErrMsg = "Load library " + fullName + " error(#" + std::to_string(error) + "): " + text;
    return false;
  }
  try {
#define VANTOR_SDL_ENTRY(field, exported) BindEntryPoint(AFile, FHandle, #exported, field);
#include "loader/entries/sdl.inc"
#undef VANTOR_SDL_ENTRY
    const SDL_version* v = SDL_Linked_Version();
    FSDLVersion = {v->major, v->minor, v->patch};
    FFixuped = true;
  } catch (const std::exception& e) {
    FLastErrMsg = e.what();
    FFixuped = false;
  }
  if (FFixuped) {
    FLibFile = fullName;
    Files().push_back(fullName);
  } else {
    // The entries bound before the failure would point into the freed library.
    ClearEntries();
    // FFixuped is false here, so Release skips Unbind and SDL_Quit is not called on a half-bound
    // library.
    Release();
  }
  return FFixuped;
}

void TSDLLoader::Unload() {
  std::lock_guard guard(SDLLoaderLock());
  Release();
}

void TSDLLoader::Release() {
  FSDLVersion = {};
  if (FFixuped) {
    Unbind();
    FFixuped = false;
  }
  if (FHandle) {
    // The handle goes only after Unbind, because SDL_Quit is code inside this library.
    DynLibFree(FHandle);
    FHandle = 0;
  }
  if (!FLibFile.empty()) {
    auto it = FindFile(FLibFile);
    if (it != Files().end()) Files().erase(it);
    FLibFile.clear();
  }
}

void TSDLLoader::Unbind() {
  SDL_Linked_Version = nullptr;
  SDL_Init = nullptr;
  if (SDL_Quit) {
    try {
      SDL_Quit();
    } catch (...) {
      // a failing quit must not keep the library bound
    }
  }
  ClearEntries();
}

void TSDLLoader::ClearEntries() {
#define VANTOR_SDL_ENTRY(field, exported) field = nullptr;
#include "loader/entries/sdl.inc"
#undef VANTOR_SDL_ENTRY
}

}  // namespace vantor
