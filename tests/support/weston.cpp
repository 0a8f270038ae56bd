/*
 * Starts a weston process with its own runtime folder and learns that it is ready by connecting to
 * its socket. The constructor looks for the program, builds environment and arguments, spawns, and
 * then checks every 20 ms for an ended process or an accepting socket. pid_ is set only on
 * success, so it doubles as the running flag and tells the destructor whether there is a process
 * to stop. The folder goes after the process, because members are destroyed after the destructor's
 * body.
 */
#include "support/weston.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace vantor::test {

namespace {

// Looks the program up before the spawn, so that an absent one can be told from one that fails to
// start. For "/usr/bin:/bin" the first colon is at 8, the second folder starts at 9, and the
// missing next colon ends the loop.
bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// Tries a real connection: the socket file exists from bind on, before the server listens, so
// finding the file would prove too little.
bool Accepts(const std::string& socketPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // One byte less than the field is copied, which keeps the final zero of the cleared structure.
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof(addr.sun_path) - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

WestonServer::WestonServer() : runtime_(std::make_unique<TempDir>()) {
  if (!OnPath("weston")) {
    missing_ = true;
    error_ = "weston is not installed (Debian package weston; scripts/setup.sh installs it)";
    return;
  }
  ::chmod(runtime_->path().c_str(), 0700);
  // Only the compositor's environment names the runtime folder: the test process keeps its own.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // Inherited entries go first, since with two of the same name it would be open which one a
    // lookup finds.
    if (entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back("XDG_RUNTIME_DIR=" + runtime_->path());
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  // No configuration file of the machine's, no idle blanking, no log on the test's output.
  std::vector<std::string> args{"weston", "--backend=headless-backend.so", "--socket=" + socket_, "--idle-time=0",
                                "--no-config", "--log=" + runtime_->file("weston.log")};
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "weston", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, hence strerror on rc and not on errno.
  if (rc != 0) {
    error_ = std::string("weston could not be started: ") + std::strerror(rc);
    return;
  }
  const std::string socketPath = runtime_->file(socket_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Asked before the socket, so that a server which died is reported at once with its log and
    // not after the full minute. This call also reaps it, and pid_ stays -1.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      error_ = "weston ended at start; its log: " + ReadFile(runtime_->file("weston.log"));
      return;
    }
    if (Accepts(socketPath)) {
      pid_ = pid;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // The process was killed and reaped just above, because the destructor does nothing while pid_
  // is -1.
  error_ = "weston did not open its socket within a minute";
}

WestonServer::~WestonServer() {
  if (pid_ <= 0) return;
  // The compositor takes its helper clients (the shell, the keyboard) down with it.
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::vector<std::string> WestonServer::ClientEnvironment() const {
  // The socket is a bare name that clients look up inside XDG_RUNTIME_DIR, so the two entries
  // belong together. The NAME=value form lets TesselClient replace its own defaults with them.
  return {"WAYLAND_DISPLAY=" + socket_, "XDG_RUNTIME_DIR=" + runtime_->path(), "QT_QPA_PLATFORM=wayland",
          "DISPLAY="};
}

}  // namespace vantor::test
