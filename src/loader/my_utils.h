#pragma once
// Support routines shared by the loaders and the bind procedures.
#include <string>

#include "platform/dynlib.h"
#include "platform/exception.h"

namespace vantor {

using TPathFileName = std::string;  // UTF-8 paths: wide texts are UTF-8 on Linux

// Loads `file` from `folder` when it is there (the folder is put in front of LD_LIBRARY_PATH once and
// the library's neighbours are preferred for its dependencies), else by plain name through the
// system's search. Returns 0 on failure and then sets `errorNumber`; leaves it untouched on success.
TLibHandle LoadLibraryFromPath(const TPathFileName& folder, const TPathFileName& file, int& errorNumber);

// Looks `entryName` up and stores it (or nullptr) in `variable`. A missing required entry raises
// Exception("Load function %s@%s error: %s") with the entry, the library's file name and the system text.
void* BindEntryPointAddress(const TPathFileName& libName, TLibHandle handle, const char* entryName, bool optional);

template <class F>
void BindEntryPoint(const TPathFileName& libName, TLibHandle handle, const char* entryName, F& variable,
                    bool optional = false) {
  variable = nullptr;
  variable = reinterpret_cast<F>(BindEntryPointAddress(libName, handle, entryName, optional));
}

// Adds a trailing '/' when missing (empty stays empty).
std::string IncludeTrailingPathDelimiter(const std::string& folder);

}  // namespace vantor
