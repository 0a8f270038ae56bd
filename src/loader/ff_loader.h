#pragma once
// The process-wide media library loader: finds, loads, names and binds the seven FFmpeg libraries,
// the C run-time, SoundTouch and libass. All state is process-wide; FFLoader is its one instance.
//
// Threads: the components call the loader from the application's main thread (loading, opening,
// closing); its operations take no lock. The lock registry below is the exception: any thread.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "loader/my_utils.h"

namespace vantor {

// Order matters: sets are loaded, checked and unloaded in this order.
// libAss (text subtitles) is, like SoundTouch, optional for a player and loaded after the others.
enum TLibrary : int { avCodec, avDevice, avFilter, avFormat, avUtil, swResample, swScale, myUtil, libSoundTouch, libAss };
constexpr int kLibraryCount = 10;

class TLibraries {
public:
  constexpr TLibraries() = default;
  constexpr TLibraries(std::initializer_list<TLibrary> libs) {
    for (TLibrary l : libs) bits_ |= 1u << l;
  }
  static constexpr TLibraries Range(TLibrary first, TLibrary last) {
    TLibraries r;
    for (int l = first; l <= last; ++l) r.bits_ |= 1u << l;
    return r;
  }
  constexpr bool Contains(TLibrary l) const { return (bits_ >> l) & 1u; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool operator==(const TLibraries&) const = default;

private:
  std::uint32_t bits_ = 0;
};

inline constexpr TLibraries AllLibraries = TLibraries::Range(avCodec, libAss);
inline constexpr TLibraries PlayerLibraries = TLibraries::Range(avCodec, myUtil);
inline constexpr TLibraries DecoderLibraries {avCodec, avFormat, avUtil, swResample, swScale, myUtil};

using TFixupProc = void (*)(const TPathFileName& libName, TLibHandle handle);
using TUnfixProc = void (*)();

struct TLibraryItem {
  TLibrary Lib;
  const char* Name;  // base name: "avcodec" gives libavcodec.so.<major>
  bool SysLib;       // always loaded by plain name, never from the library folder
  int Version;       // major version suffix; -1: none
  TFixupProc Fixup;
  TUnfixProc Unfix;
};
const TLibraryItem& LibraryTableRow(TLibrary lib);

class TFFLoader {
public:
  constexpr TFFLoader() = default;

  bool Load(TLibrary lib);
  bool Load(TLibraries libs);  // all or nothing
  bool Loaded(TLibrary lib) const;
  bool Loaded(TLibraries libs) const;
  // Raises Exception("Library %s not loaded.") for the first member that is not loaded.
  void CheckLibAV(TLibraries libs) const;
  // The same check without raising: that text, or empty when every member is loaded.
  std::string NotLoadedText(TLibraries libs) const;
  void Unload(TLibrary lib);
  void Unload(TLibraries libs);

  TPathFileName LibraryNames(TLibrary lib) const;  // GetLibraryName
  void SetLibraryNames(TLibrary lib, const TPathFileName& value);
  std::string LastErrMsg() const;
  TPathFileName LibraryPath() const;
  void SetLibraryPath(const TPathFileName& value);
  bool InstallLogger() const { return FInstallLogger; }
  void SetInstallLogger(bool value) { FInstallLogger = value; }

  TLibHandle Handle(TLibrary lib) const;

  // Modules above the loader attach their post-load steps here (the logger for avUtil, the wide-path
  // protocol for avFormat); each runs on every successful Load of its library.
  static void SetAfterLoad(TLibrary lib, std::function<void()> step);

private:
  bool FInstallLogger = true;
};

// The one loader, created at module start and freed at module end.
extern TFFLoader* const FFLoader;

// Lock manager callback of the older FFmpeg generation (operations 0 create, 1 obtain, 2 release,
// 3 destroy). FFmpeg 5.1 has no lock manager to register it with: its libraries are thread-safe by
// themselves. The registry stays available for code that serialises through it.
int LockManagerCallback(void** mutex, int op);
// Number of entries in the lock registry (for diagnostics and tests).
int LockRegistryCount();

}  // namespace vantor
