#pragma once
// Dynamic libraries: dlopen/dlsym/dlclose with a Windows-like "last error" (number + text) per thread.
#include <cstdint>
#include <string>
#include <vector>

namespace vantor {

using TLibHandle = std::uintptr_t;  // 0: not loaded

// Loads a library. With dependenciesBesideFirst, every DT_NEEDED entry of the file that exists in the
// file's own folder is loaded from there first (recursively), so that the dynamic linker binds the
// library to its neighbours rather than to the system's copies. Returns 0 on failure; the error number
// and text are then available through DynLibLastError() and SysErrorMessage().
TLibHandle DynLibLoad(const std::string& path, bool dependenciesBesideFirst = false);
// The exported address of `name`, or nullptr (with the last error set).
void* DynLibSymbol(TLibHandle handle, const char* name);
// Releases the library and whatever DynLibLoad preloaded for it. The result is ignored by design.
void DynLibFree(TLibHandle handle);
// The full path of the object that holds `address`, or empty.
std::string DynLibPathOf(const void* address);

// The calling thread's last library error number (an errno value: ENOENT for a missing file, ENOEXEC
// for a file that is no valid library for this processor, ENOSYS for a missing symbol).
int DynLibLastError();
// Message text for an error number: the dynamic linker's own text when the number is the calling
// thread's last library error, else strerror().
std::string SysErrorMessage(int code);

// DT_NEEDED names of an ELF file (empty when the file is not a readable ELF object).
std::vector<std::string> ElfNeededLibraries(const std::string& path);

}  // namespace vantor
