// Opening an address (web page, file) with the desktop's preferred program.
#pragma once

#include <string>
#include <vector>

namespace vantor {

// Hands Address to "xdg-open" as its one argument. The program is started directly (posix_spawnp,
// searched in PATH), never through a shell, so no character of the address is interpreted. Returns
// whether the program could be started; what it does with the address is its own affair. An empty
// address, or one beginning with '-' (which xdg-open would take as an option), is refused.
bool ShellOpen(const std::string& Address);

// Starts Program (searched in PATH) with Args as its arguments (argv[0] is Program), without a shell
// and without waiting for it; a helper thread reaps it when it ends. Returns whether it started.
bool SpawnDetached(const std::string& Program, const std::vector<std::string>& Args);

}  // namespace vantor
