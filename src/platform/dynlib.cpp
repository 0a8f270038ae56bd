/*
 * Loads, queries and frees shared libraries through the dynamic linker, and parses ELF files
 * itself to learn which libraries they need. A load can first open needed files found beside the
 * library; their handles go into a mutex-guarded map keyed by the library's handle, and freeing
 * that handle takes them out and closes them after the library. Failed loads and symbol lookups
 * store a number and a text in a thread-local, so the error functions must be called on the thread
 * that failed, before its next failure.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <elf.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "platform/paths.h"

namespace vantor {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Under the sanitizers a freed library stays mapped: what the media libraries allocate for
// themselves at start-up stays reachable through their globals (instead of showing as leaks from an
// unknown module), and stacks through them stay readable.
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
#else
// RTLD_NOW makes an unresolved function fail the load itself instead of a later call into the
// library.
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;
#endif

struct LastError {
  int code = 0;
  std::string text;
};
// Written on failure only: a successful call leaves the previous error in place.
thread_local LastError tlsLastError;

void SetLastError(int code, const char* text) {
  tlsLastError.code = code;
  tlsLastError.text = text ? text : std::strerror(code);
}

// dlerror() gives text only; derive the number that a caller compares against.
int ClassifyDlError(const std::string& text) {
  // The linker uses this wording for a missing dependency too, so ENOENT does not prove that the
  // requested file itself is absent.
  if (text.find("No such file") != std::string::npos) return ENOENT;
  if (text.find("wrong ELF class") != std::string::npos || text.find("invalid ELF header") != std::string::npos ||
      text.find("file too short") != std::string::npos || text.find("ELF load command") != std::string::npos)
    return ENOEXEC;
  if (text.find("undefined symbol") != std::string::npos) return ENOSYS;
  if (text.find("Permission denied") != std::string::npos) return EACCES;
  return ENOEXEC;
}

// Libraries preloaded for a handle; guarded by DepsLock(), written by any thread that loads or frees.
// Never destroyed: libraries are still freed by other modules' static destructors at exit.
std::mutex& DepsLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::map<TLibHandle, std::vector<void*>>& Dependencies() {
  static auto* deps = new std::map<TLibHandle, std::vector<void*>>;
  return *deps;
}

// Keeps the trailing slash so that a file name can be appended directly: "/opt/a/libx.so" gives
// "/opt/a/", and a bare "libx.so" gives an empty text.
std::string FolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Walks the needed libraries depth first, so `loaded` ends up with dependencies ahead of their
// dependents; callers close it in reverse.
void PreloadNeighbours(const std::string& path, std::set<std::string>& visited, std::vector<void*>& loaded) {
  const std::string folder = FolderOf(path);
  if (folder.empty()) return;
  for (const std::string& needed : ElfNeededLibraries(path)) {
    const std::string candidate = folder + needed;
    // Marking the candidate before recursing ends dependency cycles and keeps a shared dependency
    // from being opened twice.
    if (!visited.insert(candidate).second || !FileExists(candidate)) continue;
    PreloadNeighbours(candidate, visited, loaded);  // its own neighbours first
    // A neighbour that fails to open is skipped; the final dlopen of the requested library decides
    // success.
    if (void* h = ::dlopen(candidate.c_str(), kOpenFlags)) loaded.push_back(h);
  }
}

}  // namespace

// Every size and offset below comes from the file, which may be broken or hostile: each region is
// checked against the file's size before anything is allocated or read for it.
std::vector<std::string> ElfNeededLibraries(const std::string& path) {
  std::vector<std::string> result;
  std::ifstream in(path, std::ios::binary);
  if (!in) return result;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_size <= 0) return result;
  const auto fileSize = static_cast<std::uint64_t>(st.st_size);
  // Compares by subtraction because offset + size could wrap around in 64 bits. With a file of 100
  // bytes, offset 90 and size 20 fail, since 20 > 100 - 90.
  auto inside = [fileSize](std::uint64_t offset, std::uint64_t size) {
    return offset <= fileSize && size <= fileSize - offset;
  };
  Elf64_Ehdr eh {};
  if (!in.read(reinterpret_cast<char*>(&eh), sizeof eh)) return result;
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return result;
  // The table is read straight into an array of Elf64_Shdr, so the file's entry size must match
  // that structure exactly.
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0) return result;
  if (!inside(eh.e_shoff, std::uint64_t {eh.e_shnum} * sizeof(Elf64_Shdr))) return result;
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  in.seekg(static_cast<std::streamoff>(eh.e_shoff));
  if (!in.read(reinterpret_cast<char*>(sections.data()), static_cast<std::streamsize>(sections.size() * sizeof(Elf64_Shdr))))
    return result;
  for (const Elf64_Shdr& sh : sections) {
    // For a dynamic section, sh_link is the index of the string table that holds its names.
    if (sh.sh_type != SHT_DYNAMIC || sh.sh_link >= sections.size()) continue;
    const Elf64_Shdr& strtab = sections[sh.sh_link];
    if (!inside(strtab.sh_offset, strtab.sh_size) || !inside(sh.sh_offset, sh.sh_size)) continue;
    // The extra zero byte ends a name that runs to the end of the table without its own
    // terminator.
    std::vector<char> strings(strtab.sh_size + 1, '\0');
    in.seekg(static_cast<std::streamoff>(strtab.sh_offset));
    if (!in.read(strings.data(), static_cast<std::streamsize>(strtab.sh_size))) return result;
    std::vector<Elf64_Dyn> dyn(sh.sh_size / sizeof(Elf64_Dyn));
    in.seekg(static_cast<std::streamoff>(sh.sh_offset));
    if (!in.read(reinterpret_cast<char*>(dyn.data()), static_cast<std::streamsize>(dyn.size() * sizeof(Elf64_Dyn))))
      return result;
    for (const Elf64_Dyn& d : dyn) {
      if (d.d_tag == DT_NULL) break;
      if (d.d_tag == DT_NEEDED && d.d_un.d_val < strtab.sh_size) result.emplace_back(strings.data() + d.d_un.d_val);
    }
  }
  return result;
}

TLibHandle DynLibLoad(const std::string& path, bool dependenciesBesideFirst) {
  std::vector<void*> preloaded;
  if (dependenciesBesideFirst) {
    // Starting with the library itself keeps a neighbour that depends on it from opening it as a
    // neighbour.
    std::set<std::string> visited {path};
    PreloadNeighbours(path, visited, preloaded);
  }
  ::dlerror();
  void* handle = ::dlopen(path.c_str(), kOpenFlags);
  if (!handle) {
    const char* text = ::dlerror();
    std::string message = text ? text : "unknown error";
    SetLastError(ClassifyDlError(message), message.c_str());
    for (auto it = preloaded.rbegin(); it != preloaded.rend(); ++it) ::dlclose(*it);
    return 0;
  }
  const auto result = reinterpret_cast<TLibHandle>(handle);
  if (!preloaded.empty()) {
    std::lock_guard guard(DepsLock());
    // dlopen returns the same handle for a library that is already open, so a repeated load
    // appends to the existing list.
    auto& deps = Dependencies()[result];
    deps.insert(deps.end(), preloaded.begin(), preloaded.end());
  }
  return result;
}

void* DynLibSymbol(TLibHandle handle, const char* name) {
  if (!handle) {
    SetLastError(EINVAL, nullptr);
    return nullptr;
  }
  ::dlerror();
  void* address = ::dlsym(reinterpret_cast<void*>(handle), name);
  if (!address) {
    const char* text = ::dlerror();
    SetLastError(ENOSYS, text ? text : "undefined symbol");
  }
  return address;
}

void DynLibFree(TLibHandle handle) {
  if (!handle) return;
  ::dlclose(reinterpret_cast<void*>(handle));
  std::vector<void*> deps;
  {
    // The list is moved out under the lock and closed after it is released, because dlclose can
    // run library destructors, and the mutex is not recursive.
    std::lock_guard guard(DepsLock());
    auto it = Dependencies().find(handle);
    if (it != Dependencies().end()) {
      deps = std::move(it->second);
      Dependencies().erase(it);
    }
  }
  for (auto it = deps.rbegin(); it != deps.rend(); ++it) ::dlclose(*it);
}

std::string DynLibPathOf(const void* address) {
  Dl_info info {};
  // dladdr returns zero when no loaded object contains the address.
  if (!address || !::dladdr(address, &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

int DynLibLastError() { return tlsLastError.code; }

std::string SysErrorMessage(int code) {
  if (code == tlsLastError.code && !tlsLastError.text.empty()) return tlsLastError.text;
  return std::strerror(code);
}

}  // namespace vantor
