/*
 * Times the steps of a run and serves deliberately broken streams on loopback. A Watchdog thread
 * sleeps on one condition variable; a scope arms it with a step's name and disarms it at its end,
 * and a step that outlives the limit is named on standard error before the process aborts. The
 * server has one accept thread that starts a worker per connection, and their waits are 20 ms
 * polls so that the stop flag is noticed. Both destructors set their stop flag before they join.
 */
#include "support/stress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "support/media.h"

namespace vantor::test {

// An unset or empty variable gives the fallback, but text that is no number gives 0, because atoi
// reports no error.
int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// ---- watchdog ------------------------------------------------------------------------------------

Watchdog::Watchdog(std::string reproduce, std::chrono::milliseconds limit)
    : reproduce_(std::move(reproduce)), limit_(limit), thread_([this] { Run(); }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Set under the lock: Run could otherwise test stop_, miss the notification and then sleep
    // with nobody left to wake it.
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Watchdog::Arm(std::string what) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    armed_ = true;
    // Tells this step from the one Run may still be timing. If a step ends and the next starts
    // before Run wakes, armed_ is true again and only the new number shows that the old deadline
    // is void.
    ++generation_;
    what_ = std::move(what);
    since_ = std::chrono::steady_clock::now();
  }
  wake_.notify_all();
}

void Watchdog::Disarm() {
  // Run is not notified: it wakes by the old deadline at the latest, finds armed_ false and
  // returns to the untimed wait.
  std::lock_guard<std::mutex> guard(lock_);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since_);
  if (took.count() > longest_ms_) longest_ms_ = took.count();
  armed_ = false;
}

void Watchdog::Run() {
  std::unique_lock<std::mutex> guard(lock_);
  while (!stop_) {
    if (!armed_) {
      // A spurious wake does no harm, since the loop tests stop_ and armed_ again.
      wake_.wait(guard);
      continue;
    }
    const std::uint64_t generation = generation_;
    // Counted from the moment of arming, so a late wake of this thread does not lengthen the
    // limit.
    const auto deadline = since_ + limit_;
    wake_.wait_until(guard, deadline, [&] { return stop_ || !armed_ || generation_ != generation; });
    if (!stop_ && armed_ && generation_ == generation && std::chrono::steady_clock::now() >= deadline) {
      // The lock stays held from here to the abort, so the late step cannot disarm or change what_
      // while it is reported.
      std::fprintf(stderr, "\nWATCHDOG: \"%s\" took longer than %lld ms; reproduce with %s\n", what_.c_str(),
                   static_cast<long long>(limit_.count()), reproduce_.c_str());
      std::fflush(stderr);
      // VANTOR_STRESS_STACKS=1: where every thread waits, from a debugger attached to this process.
      if (EnvInt("VANTOR_STRESS_STACKS", 0)) {
        // Where the kernel lets only ancestors trace a process, gdb, a descendant here, could not
        // attach without this permission.
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        const std::string command = "gdb -p " + std::to_string(getpid()) +
                                    " -batch -nx -ex 'set pagination off' -ex 'thread apply all bt' 1>&2";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "WATCHDOG: no stacks (%s)\n", command.c_str());
      }
      std::abort();
    }
  }
}

// ---- media ---------------------------------------------------------------------------------------

std::vector<std::string> PlayableMediaNames() {
  const MediaFacts all[] = {kH264AacMp4,   kMpeg4Mp2Avi,    kTaggedMkv,     kProgramTs,      kMono8kWav,
                            kStereo48kWav, kStereo44kWav,   kStereoMp3,     kSixChannelFlac, kFloatPlanarM4a,
                            kRateChangeTs, kStillPng,       kStillJpeg,     kOddSizeMkv,     kSizeChangeTs,
                            kVideoOnlyMp4, kRotatedMp4,     kSubtitlesMkv,  kH264Mkv,        kH264OffsetTs,
                            kMpeg2Ps,      kTheoraOgg,      kVp8Webm,       kVp9Webm,        kVfrMkv,
                            kOpenGopMkv,   kNoKeyStartMkv,  kBt709Mp4,      kFullRangeMkv,   kAnamorphicMkv,
                            kH264Hd1080};
  std::vector<std::string> names;
  for (const MediaFacts& m : all) names.push_back(m.name);
  for (const char* bad : {kTruncatedMp4, kEmptyMp4, kTextMp4}) names.push_back(bad);
  return names;
}

// ---- faulty server -------------------------------------------------------------------------------

FaultyServer::FaultyServer(Protocol protocol, Mode mode, std::string content)
    : protocol_(protocol), mode_(mode), content_(std::move(content)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so bind takes a free one; getsockname then reads it back for Url.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  ::listen(fd_, 8);
  // Started last, because the thread uses fd_ at once. Clients may connect even before the first
  // accept: the listening socket queues them.
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++accepted_;
      {
        // Recorded before the worker starts, so that the destructor can shut down the connection
        // of every worker it has to join.
        std::lock_guard<std::mutex> guard(clients_lock_);
        clients_.push_back(c);
      }
      workers_.emplace_back([this, c] { Serve(c); });
    }
  });
}

FaultyServer::~FaultyServer() {
  stop_ = true;
  // The accept thread goes first: after it nothing adds to workers_ or clients_, and the loops
  // below see the full lists.
  thread_.join();
  {
    // Wakes workers blocked in a send to a peer that stopped reading.
    std::lock_guard<std::mutex> guard(clients_lock_);
    for (int c : clients_) ::shutdown(c, SHUT_RDWR);
  }
  for (std::thread& t : workers_) t.join();
  // Closed only after the workers have ended, so that a descriptor number cannot be reused while a
  // worker still holds it.
  for (int c : clients_) ::close(c);
  ::close(fd_);
}

std::string FaultyServer::Url(const std::string& name) const {
  return std::string(protocol_ == kHttp ? "http" : "tcp") + "://127.0.0.1:" + std::to_string(port_) +
         (protocol_ == kHttp ? "/" + name : "");
}

void FaultyServer::Serve(int client) {
  // True only when every byte went out; false after a stop or a failed send. MSG_NOSIGNAL turns a
  // vanished peer into an error instead of a SIGPIPE.
  auto send_all = [&](const char* data, size_t size) {
    while (size > 0 && !stop_) {
      pollfd p{client, POLLOUT, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::send(client, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= size_t(n);
    }
    return size == 0;
  };
  if (mode_ == kSilent) return;  // the destructor closes it
  if (protocol_ == kHttp && mode_ != kGarbage) {
    // The request is read up to its blank line; what it asks for does not matter.
    std::string request;
    char buf[1024];
    while (request.find("\r\n\r\n") == std::string::npos && !stop_) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) return;
      request.append(buf, size_t(n));
    }
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                               std::to_string(content_.size()) + "\r\n\r\n";
    if (!send_all(header.data(), header.size())) return;
  }
  if (mode_ == kGarbage) {
    // Seeded with the port, so the noise repeats for the same port and differs between servers on
    // different ones.
    std::mt19937 rng{std::uint32_t(port_)};
    std::string noise(256 * 1024, '\0');
    for (char& c : noise) c = char(rng());
    send_all(noise.data(), noise.size());
  } else {
    // The half is rounded down: of 1001 bytes 500 are sent, while the HTTP header has announced
    // 1001.
    send_all(content_.data(), content_.size() / 2);
    if (mode_ == kHalfThenStall) return;  // held open until the destructor
  }
  // The peer sees the end of the stream now; the descriptor itself stays open for the destructor
  // to close.
  std::lock_guard<std::mutex> guard(clients_lock_);
  ::shutdown(client, SHUT_RDWR);
}

}  // namespace vantor::test
