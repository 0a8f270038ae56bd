#include "loader/ff_loader.h"

#include <array>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <mutex>

#include "loader/bindings.h"
#include "platform/log_sink.h"
#include "platform/paths.h"
#include "platform/sync.h"

namespace vantor {

namespace {

// Linux names: lib<Name>.so.<Version>, or lib<Name>.so without a version. The majors come from the
// installed headers; the C run-time is the process's own libc.
const std::array<TLibraryItem, kLibraryCount> kLibraryTable {{
    {avCodec, "avcodec", false, bindings::kAvCodecMajor, bindings::FixupAvCodec, bindings::UnfixAvCodec},
    {avDevice, "avdevice", false, bindings::kAvDeviceMajor, bindings::FixupAvDevice, bindings::UnfixAvDevice},
    {avFilter, "avfilter", false, bindings::kAvFilterMajor, bindings::FixupAvFilter, bindings::UnfixAvFilter},
    {avFormat, "avformat", false, bindings::kAvFormatMajor, bindings::FixupAvFormat, bindings::UnfixAvFormat},
    {avUtil, "avutil", false, bindings::kAvUtilMajor, bindings::FixupAvUtil, bindings::UnfixAvUtil},
    {swResample, "swresample", false, bindings::kSwResampleMajor, bindings::FixupSwResample, bindings::UnfixSwResample},
    {swScale, "swscale", false, bindings::kSwScaleMajor, bindings::FixupSwScale, bindings::UnfixSwScale},
    {myUtil, "c", true, 6, bindings::FixupLibC, bindings::UnfixLibC},
    {libSoundTouch, "SoundTouchDll", false, 1, bindings::FixupSoundTouch, bindings::UnfixSoundTouch},
    {libAss, "ass", false, 9, bindings::FixupAss, bindings::UnfixAss},
}};

struct TLibraryStatus {
  TPathFileName Name;  // custom file name; empty: the default
  TLibHandle Handle = 0;
  bool Fixuped = false;
};

// Process-wide loader state. Written and read on the application's main thread (see the header).
struct LoaderState {
  std::array<TLibraryStatus, kLibraryCount> statuses;
  std::string lastErrMsg;
  TPathFileName libraryPath;
  std::array<std::function<void()>, kLibraryCount> afterLoad;
};
LoaderState& State() {
  static LoaderState* state = new LoaderState;  // outlives every static destructor that unloads
  return *state;
}

// Windows' "not a valid application" error: a library built for another processor.
constexpr int kInvalidImageError = ENOEXEC;

std::string LoadErrorText(const std::string& folder, const std::string& file, int code) {
  std::string name = folder + file;
  if (code == kInvalidImageError && !folder.empty() && !FileExists(folder + file)) name = file;
  std::string text = SysErrorMessage(code);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
    text.pop_back();
  for (std::size_t pos = 0; (pos = text.find("%1", pos)) != std::string::npos; pos += name.size())
    text.replace(pos, 2, name);
  return "Load library " + name + " error(#" + std::to_string(code) + "): " + text;
}

void SplitFolder(const std::string& path, std::string& folder, std::string& file) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder.clear();
    file = path;
  } else {
    folder = path.substr(0, slash + 1);
    file = path.substr(slash + 1);
  }
}

}  // namespace

const TLibraryItem& LibraryTableRow(TLibrary lib) { return kLibraryTable[lib]; }

// Module start-up on Windows also masks the floating-point overflow exception of the starting
// thread for the media libraries' sake; on Linux every floating-point exception is masked already.
namespace {
TFFLoader gLoader;
}
TFFLoader* const FFLoader = &gLoader;

TPathFileName TFFLoader::LibraryNames(TLibrary lib) const {
  const TLibraryStatus& status = State().statuses[lib];
  if (!status.Name.empty()) return status.Name;
  const TLibraryItem& row = kLibraryTable[lib];
  std::string name = std::string("lib") + row.Name + ".so";
  if (row.Version >= 0) name += "." + std::to_string(row.Version);
  return name;
}

void TFFLoader::SetLibraryNames(TLibrary lib, const TPathFileName& value) {
  Unload(lib);
  State().statuses[lib].Name = value;
}

std::string TFFLoader::LastErrMsg() const { return State().lastErrMsg; }
TPathFileName TFFLoader::LibraryPath() const { return State().libraryPath; }
void TFFLoader::SetLibraryPath(const TPathFileName& value) { State().libraryPath = value; }
TLibHandle TFFLoader::Handle(TLibrary lib) const { return State().statuses[lib].Handle; }

void TFFLoader::SetAfterLoad(TLibrary lib, std::function<void()> step) { State().afterLoad[lib] = std::move(step); }

bool TFFLoader::Load(TLibrary lib) {
  LoaderState& state = State();
  TLibraryStatus& status = state.statuses[lib];
  const TLibraryItem& row = kLibraryTable[lib];
  const TPathFileName configured = LibraryNames(lib);
  if (!status.Handle) {
    std::string folder, file;
    SplitFolder(configured, folder, file);
    if (folder.empty() && !state.libraryPath.empty() && !row.SysLib)
      folder = IncludeTrailingPathDelimiter(state.libraryPath);
    int error = 0;
    TLibHandle handle = LoadLibraryFromPath(folder, file, error);
    if (!handle) {
      state.lastErrMsg = LoadErrorText(folder, file, error);
      return false;
    }
    status.Handle = handle;
  }
  if (!status.Fixuped) {
    try {
      row.Fixup(configured, status.Handle);
      status.Fixuped = true;
    } catch (const std::exception& e) {
      state.lastErrMsg = e.what();
    }
  }
  if (!status.Fixuped) Unload(lib);
  if (status.Fixuped) {
    // The older generation registered LockManagerCallback with the codec library here; FFmpeg 5.1 has
    // no lock manager (its libraries lock for themselves), so there is nothing to register.
    if (lib == avUtil && !FInstallLogger) {
      // the application installs its own library log callback
    } else if (state.afterLoad[lib]) {
      state.afterLoad[lib]();
    }
  }
  return status.Fixuped;
}

bool TFFLoader::Load(TLibraries libs) {
  assert(!libs.Empty());
  for (int l = 0; l < kLibraryCount; ++l) {
    if (!libs.Contains(TLibrary(l))) continue;
    if (!Load(TLibrary(l))) {
      Unload(libs);
      return false;
    }
  }
  return true;
}

bool TFFLoader::Loaded(TLibrary lib) const {
  const TLibraryStatus& status = State().statuses[lib];
  return status.Handle != 0 && status.Fixuped;
}

bool TFFLoader::Loaded(TLibraries libs) const {
  assert(!libs.Empty());
  for (int l = 0; l < kLibraryCount; ++l)
    if (libs.Contains(TLibrary(l)) && !Loaded(TLibrary(l))) return false;
  return true;
}

std::string TFFLoader::NotLoadedText(TLibraries libs) const {
  for (int l = 0; l < kLibraryCount; ++l)
    if (libs.Contains(TLibrary(l)) && !Loaded(TLibrary(l)))
      return std::string("Library ") + kLibraryTable[l].Name + " not loaded.";
  return {};
}

void TFFLoader::CheckLibAV(TLibraries libs) const {
  if (std::string text = NotLoadedText(libs); !text.empty()) throw Exception(text);
}

void TFFLoader::Unload(TLibrary lib) {
  TLibraryStatus& status = State().statuses[lib];
  if (status.Fixuped) {
    kLibraryTable[lib].Unfix();
    status.Fixuped = false;
  }
  if (status.Handle) {
    DynLibFree(status.Handle);
    status.Handle = 0;
  }
}

void TFFLoader::Unload(TLibraries libs) {
  assert(!libs.Empty());
  for (int l = 0; l < kLibraryCount; ++l)
    if (libs.Contains(TLibrary(l))) Unload(TLibrary(l));
}

// ---- lock registry ---------------------------------------------------------------------------------
// Lock handles handed to the media libraries are the addresses of these entries. The list is guarded
// by RegistryLock(); the entries' mutexes are the locks the libraries hold, never waited for while the
// registry lock is held.

namespace {

struct TLockEntry {
  // Owner-recursive like an operating-system mutex, and a release by a thread that does not own it
  // fails (and is reported) instead of corrupting the lock. Set by the create operation and cleared by
  // the destroy operation; the libraries run neither while another operation uses the same handle.
  TMutexObj* Mutex = nullptr;
  TLockEntry* Next = nullptr;  // guarded by RegistryLock()
};

std::mutex& RegistryLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
TLockEntry* gRegistryHead = nullptr;  // guarded by RegistryLock()
std::atomic<bool> gShuttingDown {false};

void RemoveEntry(TLockEntry* entry) {
  std::lock_guard guard(RegistryLock());
  assert(gRegistryHead && "lock registry is empty");
  TLockEntry** link = &gRegistryHead;
  while (*link && *link != entry) link = &(*link)->Next;
  assert(*link && "lock entry is not in the registry");
  if (*link) *link = entry->Next;
  delete entry;
}

std::string Id(const TLockEntry* entry) { return std::to_string(reinterpret_cast<std::int64_t>(entry)); }

void LockLog(TLogLevel level, const std::string& text) { LogToSink(nullptr, level, text); }

// Module end: after this the callback does nothing; the libraries are released, then the registry.
struct LoaderShutdown {
  ~LoaderShutdown() {
    gShuttingDown = true;
    FFLoader->Unload(AllLibraries);
    std::lock_guard guard(RegistryLock());
    while (TLockEntry* e = gRegistryHead) {
      gRegistryHead = e->Next;
      delete e->Mutex;
      delete e;
    }
  }
} gLoaderShutdown;

}  // namespace

int LockRegistryCount() {
  std::lock_guard guard(RegistryLock());
  int n = 0;
  for (TLockEntry* e = gRegistryHead; e; e = e->Next) ++n;
  return n;
}

int LockManagerCallback(void** mutex, int op) {
  if (gShuttingDown) return 0;
  TLockEntry* entry;
  {
    std::lock_guard guard(RegistryLock());
    if (!*mutex) {
      auto* created = new TLockEntry;
      created->Next = gRegistryHead;
      gRegistryHead = created;
      *mutex = created;
    }
    entry = static_cast<TLockEntry*>(*mutex);
  }
  // Obtaining and releasing need the mutex that a create made.
  if ((op == 1 || op == 2) && !entry->Mutex) {
    LockLog(llError, "[lock manager] error, mutex not available.");
    return -1;
  }
  switch (op) {
    case 0:  // create
      if (entry->Mutex) {
        LockLog(llError, "[lock manager] error, mutex [" + Id(entry) + "] already exist.");
        return -1;
      }
      entry->Mutex = new (std::nothrow) TMutexObj;
      if (!entry->Mutex) {
        LockLog(llError, "[lock manager] error, failed to create mutex: " + SysErrorMessage(ENOMEM) + ".");
        return -1;
      }
      LockLog(llDebug, "[lock manager] mutex [" + Id(entry) + "] created.");
      return 0;
    case 1:  // obtain
      try {
        entry->Mutex->Acquire();
      } catch (const std::system_error& e) {
        LockLog(llError, "[lock manager] error, could not wait on mutex [" + Id(entry) + "]: " + e.what() + ".");
        return -1;
      }
      LockLog(llDebug, "[lock manager] mutex [" + Id(entry) + "] obtained.");
      return 0;
    case 2:  // release
      try {
        entry->Mutex->Release();
      } catch (const std::exception& e) {
        LockLog(llError, "[lock manager] error, could not release mutex [" + Id(entry) + "]: " + e.what() + ".");
        return -1;
      }
      LockLog(llDebug, "[lock manager] mutex [" + Id(entry) + "] release.");
      return 0;
    case 3: {  // destroy
      int result = 0;
      if (entry->Mutex) {
        LockLog(llDebug, "[lock manager] mutex [" + Id(entry) + "] destroyed.");
        delete entry->Mutex;
        entry->Mutex = nullptr;
      } else {
        LockLog(llError, "[lock manager] error, mutex not available.");
        result = -1;
      }
      RemoveEntry(entry);
      return result;
    }
    default:
      LockLog(llError, "[lock manager] error, invalid mutex operation " + std::to_string(op) + ".");
      return -1;
  }
}

}  // namespace vantor
