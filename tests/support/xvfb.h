// A private X server (Xvfb) for GUI tests, and a child process with piped standard input and output.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace vantor::test {

// Starts Xvfb on a display it finds free itself (no TCP listener) and waits until it accepts
// connections. With ResetWhenIdle the server resets whenever its last client leaves, as Xvfb does by
// default (and refuses connections for a moment then); otherwise it never resets.
// Stopped and reaped when the object goes.
class XvfbServer {
public:
  explicit XvfbServer(const std::string& Screen = "1024x768x24", bool ResetWhenIdle = false);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool Running() const { return pid_ > 0; }
  const std::string& Display() const { return display_; }  // ":1"
  // Why it could not start.
  const std::string& Error() const { return error_; }

private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

// A program started without a shell, its standard input and output connected to this process;
// Environment entries ("NAME=value") are added to (or replace those of) this process's environment.
class ChildProcess {
public:
  ChildProcess(const std::string& Program, const std::vector<std::string>& Args,
               const std::vector<std::string>& Environment);
  ~ChildProcess();  // closes its input and, if it still runs, kills it
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // The next line of its output without the newline; false at its end or after TimeoutMs.
  bool ReadLine(std::string& Line, int TimeoutMs);
  void Write(const std::string& Text);
  void CloseInput();
  // Sends it a signal.
  void Signal(int Sig);
  // Waits for it to end; its exit status, 128 + signal number when a signal ended it, -1 on timeout.
  int Wait(int TimeoutMs);

private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// Reads a binary PPM (P6, 8 bits) into width, height and RGB bytes; false when it is not one.
bool ReadPPM(const std::string& Path, int& Width, int& Height, std::vector<unsigned char>& Pixels);

}  // namespace vantor::test
