// Paths of the running program.
#pragma once

#include <string>

namespace vantor {

// The folder of the running executable, ending with '/' (from /proc/self/exe, links resolved).
// Empty when the kernel does not tell it (no /proc).
std::string ExecutableFolder();

}  // namespace vantor
