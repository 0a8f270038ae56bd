#pragma once
// Helpers for tests that play media with the player: a recorder of the player's events, a wait that
// keeps the main thread serving the calls playback threads hand to it, a file made of some streams of
// another, and a local TCP server that accepts connections and never answers.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "player/viz_player.h"

namespace vantor::test {

// Runs the main thread's queued calls until `done` is true or `timeout` has passed; returns `done()`.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Records the player's events (thread-safe); attach before opening.
class EventRecorder {
public:
  struct Event {
    enum Kind { FileOpen, OpenFailed, Position, State } kind;
    std::int64_t value = 0;  // duration, position or TPlayState
    int width = 0, height = 0;
    bool on_main_thread = false;
  };
  void Attach(TCustomPlayer& player);
  std::vector<Event> events() const;
  std::vector<TPlayState> states() const;
  std::vector<std::int64_t> positions() const;
  int count(Event::Kind kind) const;
  bool has_state(TPlayState s) const;

private:
  void add(const Event& e);
  mutable std::mutex lock_;
  std::vector<Event> events_;
};

// A player with the libraries loaded and SDL's headless drivers chosen.
void PrepareHeadless(TCustomPlayer& player);

// Copies the streams `indexes` of `src` into a new file `dst` (container from its extension) without
// decoding. Returns an empty text on success, else what failed. The libraries must be loaded.
std::string CopyStreams(const std::string& src, const std::string& dst, const std::vector<int>& indexes);

// Accepts connections on a free loopback port and holds them open without sending anything.
class SilentServer {
public:
  SilentServer();
  ~SilentServer();
  int port() const { return port_; }
  int accepted() const { return accepted_; }

private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stop_{false};
  std::vector<int> clients_;
  std::thread thread_;
};

}  // namespace vantor::test
