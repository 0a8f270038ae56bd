#pragma once
// Helpers of the reliability runs (tests/stress, tests/fuzz): run sizes from the environment, a
// watchdog that ends a run which hangs and says how to reproduce it, the media a run cycles through,
// and a local server that misbehaves on purpose.
//
// Sizes: every run has a short form (the default, what CI runs) and takes its size from the
// environment for the long form (scripts/stress.sh --long):
//   VANTOR_STRESS_CYCLES  lifecycle cycles          VANTOR_STRESS_STEPS  control-storm steps
//   VANTOR_STRESS_SEED    the storm's seed (default: a fresh one, printed)
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantor::test {

int EnvInt(const char* name, int fallback);

// Ends the process when one guarded call or wait runs past its limit: a hang cannot be recovered from
// inside the process, and the text names the step and the seed that reproduce it.
class Watchdog {
public:
  explicit Watchdog(std::string reproduce, std::chrono::milliseconds limit = std::chrono::seconds(5));
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  class Scope {
  public:
    Scope(Watchdog& dog, std::string what) : dog_(dog) { dog_.Arm(std::move(what)); }
    ~Scope() { dog_.Disarm(); }

  private:
    Watchdog& dog_;
  };
  // The longest guarded call so far (for the run's summary).
  std::chrono::milliseconds Longest() const { return std::chrono::milliseconds(longest_ms_.load()); }

private:
  void Arm(std::string what);
  void Disarm();
  void Run();

  const std::string reproduce_;
  const std::chrono::milliseconds limit_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;                                    // guarded by lock_
  bool armed_ = false;                                   // guarded by lock_
  std::uint64_t generation_ = 0;                         // guarded by lock_
  std::string what_;                                     // guarded by lock_
  std::chrono::steady_clock::time_point since_;          // guarded by lock_
  std::atomic<std::int64_t> longest_ms_{0};
  std::thread thread_;
};

// Every generated medium a playback can be asked to open, the damaged ones last.
std::vector<std::string> PlayableMediaNames();

// A loopback server for the network faults. It serves `content` to each connection according to its
// mode; HTTP answers a request with a 200 header carrying the whole length before the body.
class FaultyServer {
public:
  enum Protocol { kTcp, kHttp };
  enum Mode {
    kSilent,          // accepts and sends nothing
    kHalfThenStall,   // sends the first half, then holds the connection open without a byte more
    kCloseMidStream,  // sends the first half, then closes
    kGarbage,         // sends random bytes (instead of the header too), then closes
  };
  FaultyServer(Protocol protocol, Mode mode, std::string content);
  ~FaultyServer();
  FaultyServer(const FaultyServer&) = delete;
  FaultyServer& operator=(const FaultyServer&) = delete;
  std::string Url(const std::string& name) const;
  int Accepted() const { return accepted_; }

private:
  void Serve(int client);
  const Protocol protocol_;
  const Mode mode_;
  const std::string content_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stop_{false};
  std::mutex clients_lock_;
  std::vector<int> clients_;  // guarded by clients_lock_; closed by the destructor
  std::vector<std::thread> workers_;  // accept thread only; joined by the destructor
  std::thread thread_;
};

}  // namespace vantor::test
