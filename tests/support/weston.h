// A private Wayland compositor for GUI tests: weston's headless back end on a socket of its own, in a
// runtime folder of its own (mode 0700, as Wayland clients demand), stopped and removed when the
// object goes.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vantor::test {

class WestonServer {
public:
  // Starts weston and waits until its socket accepts connections (or it ends, or a minute passes).
  WestonServer();
  ~WestonServer();
  WestonServer(const WestonServer&) = delete;
  WestonServer& operator=(const WestonServer&) = delete;

  bool Running() const { return pid_ > 0; }
  // Why it could not start; names weston's absence apart, for a skip.
  const std::string& Error() const { return error_; }
  bool Missing() const { return missing_; }
  const std::string& RuntimeDir() const { return runtime_->path(); }
  const std::string& Socket() const { return socket_; }
  // What a Qt client needs to connect: WAYLAND_DISPLAY, XDG_RUNTIME_DIR, QT_QPA_PLATFORM=wayland, and
  // no DISPLAY to fall back to.
  std::vector<std::string> ClientEnvironment() const;

private:
  std::unique_ptr<TempDir> runtime_;
  std::string socket_ = "vantor-wayland";
  pid_t pid_ = -1;
  bool missing_ = false;
  std::string error_;
};

}  // namespace vantor::test
