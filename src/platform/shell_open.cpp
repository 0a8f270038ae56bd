#include "platform/shell_open.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace vantor {

bool SpawnDetached(const std::string& Program, const std::vector<std::string>& Args) {
  if (Program.empty()) return false;
  std::vector<std::string> texts;
  texts.reserve(Args.size() + 1);
  texts.push_back(Program);
  texts.insert(texts.end(), Args.begin(), Args.end());
  std::vector<char*> argv;
  argv.reserve(texts.size() + 1);
  for (std::string& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (::posix_spawnp(&pid, Program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  // xdg-open may outlive the caller's interest (it can wait for the browser); reap it whenever it
  // ends so that no zombie is left behind.
  std::thread([pid]() {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

bool ShellOpen(const std::string& Address) {
  if (Address.empty() || Address[0] == '-') return false;
  return SpawnDetached("xdg-open", {Address});
}

}  // namespace vantor
