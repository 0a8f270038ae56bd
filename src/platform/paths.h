// Paths of the running program.
#pragma once

#include <string>

namespace vantor {

// The folder of the running executable, ending with '/' (from /proc/self/exe, links resolved).
// Empty when the kernel does not tell it (no /proc).
std::string ExecutableFolder();

// True when `path` names a file that is not a folder (links followed), as a library lookup needs.
bool FileExists(const std::string& path);

}  // namespace vantor
