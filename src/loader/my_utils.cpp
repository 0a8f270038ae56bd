/*
 * Turns a folder and file name into a library handle, and a handle plus an entry name into an
 * address, reporting a failed load through an error number and a missing required entry through an
 * exception.
 */
#include "loader/my_utils.h"

#include <algorithm>
#include <cctype>

#include "platform/environment.h"
#include "platform/paths.h"

namespace vantor {

namespace {

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

}  // namespace

std::string IncludeTrailingPathDelimiter(const std::string& folder) {
  // Adding a delimiter to an empty folder would turn it into the root folder.
  if (folder.empty() || folder.back() == '/') return folder;
  return folder + '/';
}

TLibHandle LoadLibraryFromPath(const TPathFileName& folder, const TPathFileName& file, int& errorNumber) {
  const std::string full = IncludeTrailingPathDelimiter(folder) + file;
  if (!folder.empty() && FileExists(full)) {
    // The running process is served by preloading the neighbours (DynLibLoad); the search path is
    // updated for the child processes the application may start, once per folder.
    const std::string old = GetEnv("LD_LIBRARY_PATH").value_or("");
    if (Upper(old).find(Upper(folder)) == std::string::npos)
      SetEnv("LD_LIBRARY_PATH", old.empty() ? folder : folder + ":" + old);
    TLibHandle handle = DynLibLoad(full, /*dependenciesBesideFirst=*/true);
    // A file that exists in the folder but fails to load is not retried by plain name; the caller
    // gets 0 and this error.
    if (!handle) errorNumber = DynLibLastError();
    return handle;
  }
  TLibHandle handle = DynLibLoad(file);
  if (!handle) errorNumber = DynLibLastError();
  return handle;
}

// By the time this throws, the BindEntryPoint template has already set the variable to nullptr, so
// a failed bind leaves no old address behind.
void* BindEntryPointAddress(const TPathFileName& libName, TLibHandle handle, const char* entryName, bool optional) {
  void* address = DynLibSymbol(handle, entryName);
  if (!address && !optional) {
    throw Exception("Load function " + std::string(entryName) + "@" + libName +
                    " error: " + SysErrorMessage(DynLibLastError()));
  }
  return address;
}

}  // namespace vantor
