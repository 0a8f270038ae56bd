/*
 * Starts an X server on a display of its own choice, runs programs with standard input and output
 * piped, and loads PPM pictures. Both process classes start their child through Spawn, and a
 * positive pid_ marks one that still has to be reaped. ChildProcess gathers output in buffer_,
 * from which ReadLine hands out single lines. The pipes are close-on-exec, so a child keeps only
 * the ends that the file actions duplicate for it.
 */
#include "support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace vantor::test {

namespace {

using Clock = std::chrono::steady_clock;

// Returns the child's pid, or -1 for any failure to spawn. The argument strings are local: the
// child has its own copy of them once it runs.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, char** env,
            posix_spawn_file_actions_t* actions) {
  std::vector<std::string> storage{program};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, program.c_str(), actions, nullptr, argv.data(), env) != 0) return -1;
  return pid;
}

// Exit status of a finished child, as Wait reports it.
int StatusCode(int status) {
  // A signal is reported the way shells do it: SIGTERM, 15, becomes 143 and SIGKILL, 9, becomes
  // 137.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

XvfbServer::XvfbServer(const std::string& Screen, bool ResetWhenIdle) {
  // The server picks a free display itself and writes its number to a pipe: tests that start
  // servers at the same time cannot end up sharing (and one of them stopping) the same display.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  constexpr int kDisplayFd = 3;
  // The duplicate does not inherit close-on-exec, so it stays open in the server while the
  // original pipe ends close.
  posix_spawn_file_actions_adddup2(&actions, fds[1], kDisplayFd);
  // -noreset: the server would otherwise reset whenever its last client leaves, and a program
  // started just then could not connect.
  std::vector<std::string> args{"-displayfd", std::to_string(kDisplayFd), "-nolisten", "tcp", "-screen", "0", Screen};
  if (!ResetWhenIdle) args.push_back("-noreset");
  const pid_t pid = Spawn("Xvfb", args, environ, &actions);
  // The parent's write end is closed next, so that a server which dies early shows up below as end
  // of file and not as a wait for the full minute.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (pid <= 0) {
    ::close(fds[0]);
    error_ = "Xvfb could not be started (is it installed?)";
    return;
  }
  // The number arrives, followed by a newline, once the server accepts connections.
  std::string number;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline && number.find('\n') == std::string::npos) {
    pollfd p{fds[0], POLLIN, 0};
    // Waits in slices of 100 ms, so the deadline is looked at again even when nothing arrives.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[16];
    const ssize_t n = ::read(fds[0], buf, sizeof(buf));
    if (n <= 0) break;  // the server ended without a display
    number.append(buf, size_t(n));
  }
  ::close(fds[0]);
  const std::size_t end = number.find('\n');
  // Also refuses a bare newline, which would make a display name without a number.
  if (end == std::string::npos || end == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    error_ = "Xvfb did not report a display";
    return;
  }
  // Set only now, when the display is known; on the earlier exits the destructor has nothing to
  // stop. "99" and a newline give ":99".
  pid_ = pid;
  display_ = ":" + number.substr(0, end);
}

XvfbServer::~XvfbServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

ChildProcess::ChildProcess(const std::string& Program, const std::vector<std::string>& Args,
                           const std::vector<std::string>& Environment) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // Names are compared up to the '=', and an inherited entry is dropped when the caller sets the
    // same name, so the caller's value is the one the child finds.
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& extra : Environment)
      if (extra.substr(0, extra.find('=')) == name) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), Environment.begin(), Environment.end());
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  int inPipe[2], outPipe[2];
  if (::pipe2(inPipe, O_CLOEXEC) != 0) return;
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    ::close(inPipe[0]);
    ::close(inPipe[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  pid_ = Spawn(Program, Args, envp.data(), &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  // The child's ends were closed just above; with the write end still open here, ReadLine would
  // not see end of file when the child ends.
  in_ = inPipe[1];
  out_ = outPipe[0];
  // A child that ends early must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess() {
  // End of input comes first, but Wait(0) looks only once: a child that has not ended by then is
  // killed. Call Wait with a limit beforehand to let it finish by itself.
  CloseInput();
  if (pid_ > 0 && Wait(0) == -1) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
}

// Serves buffered text before it reads more: a chunk "a\nb" yields "a" and keeps "b" for later.
// False means the time is up or the output has ended; after a timeout the partial line stays in
// buffer_ for the next call.
bool ChildProcess::ReadLine(std::string& Line, int TimeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    const size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      Line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return true;
    }
    if (out_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the remaining time decides.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) {
      ::close(out_);
      // Marks the end of the output, so once buffer_ is empty later calls return false at once.
      out_ = -1;
      if (buffer_.empty()) return false;
      buffer_ += '\n';  // the last line without its newline
      continue;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

void ChildProcess::Write(const std::string& Text) {
  // A failed write closes the input, and later calls then do nothing. The error arrives here only
  // because the constructor ignores SIGPIPE.
  if (in_ >= 0 && ::write(in_, Text.data(), Text.size()) < 0) CloseInput();
}

void ChildProcess::CloseInput() {
  if (in_ >= 0) ::close(in_);
  // Makes a second call harmless, such as the destructor's after Quit.
  in_ = -1;
}

void ChildProcess::Signal(int Sig) {
  if (pid_ > 0) ::kill(pid_, Sig);
}

// The child is checked before the deadline, so a limit of 0 still collects one that has already
// ended. -1 means still running or nothing left to wait for.
int ChildProcess::Wait(int TimeoutMs) {
  if (pid_ <= 0) return -1;
  const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The system may give a reaped pid to another process, so Signal and the destructor must not
      // use it again.
      pid_ = -1;
      return StatusCode(status);
    }
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool ReadPPM(const std::string& Path, int& Width, int& Height, std::vector<unsigned char>& Pixels) {
  std::ifstream in(Path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> Width >> Height >> maxval;
  if (!in || magic != "P6" || maxval != 255 || Width <= 0 || Height <= 0) return false;
  // Exactly one byte is skipped, because the first pixel byte may itself have the value of a
  // blank, such as 10 or 32.
  in.get();  // the one blank after the header
  // A maximum of 255 means one byte per channel: 640 by 360 takes 691200 bytes. The cast makes the
  // product a size_t before it can overflow an int.
  Pixels.resize(static_cast<size_t>(Width) * Height * 3);
  in.read(reinterpret_cast<char*>(Pixels.data()), static_cast<std::streamsize>(Pixels.size()));
  // A picture cut short gives false, though the sizes and the pixel buffer have been changed by
  // then.
  return static_cast<size_t>(in.gcount()) == Pixels.size();
}

}  // namespace vantor::test
