// Playback to a host that paints the pictures itself (video driver vdHost), or, for the row beside
// it, into SDL's own window: the whole file in real time, sound to SDL's dummy driver. In host mode
// the host takes each picture it is told of on the main thread and copies it row by row into a canvas
// of its own, as a painter does; the figures are the latency from the picture's due time to the
// host's handler (median, max), the pictures the host never got (published while it was busy, or
// dropped late by the engine) and the pictures it got twice (a notification without a new picture,
// or a new picture of the same media time). CPU time is measured from outside (bench/playback.sh).
// Prints one line of figures; never decides pass or fail.
//
//   bench_host_painting FILE host|window [WIDTHxHEIGHT]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/video_state.h"
#include "platform/main_thread.h"
#include "player/player_test_seam.h"
#include "player/viz_player.h"
#include "support/logger.h"

using namespace vantor;
using Clock = std::chrono::steady_clock;

namespace {

// The engine's clock (clock_now) is the monotonic clock in seconds, as steady_clock is here.
double Now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(q * double(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[2], "host") && std::strcmp(argv[2], "window"))) {
    std::fprintf(stderr, "usage: %s FILE host|window [WIDTHxHEIGHT]\n", argv[0]);
    return 2;
  }
  const bool host = std::strcmp(argv[2], "host") == 0;
  int width = 0, height = 0;
  if (argc > 3 && std::sscanf(argv[3], "%dx%d", &width, &height) != 2) width = height = 0;
  SetMainThread();
  GetLogger()->SetLogLevel(llError);

  TVIZezize player;
  if (!player.LoadAVLib("")) {
    std::fprintf(stderr, "libraries: %s\n", player.LastErrMsg().c_str());
    return 1;
  }
  player.SetAudioDriver(adDummy);
  player.SetVideoDriver(host ? vdHost : vdDefault);
  if (host && width > 0) player.SetHostPictureSize(width, height);

  std::vector<double> latencies;
  std::vector<std::uint8_t> canvas;
  std::int64_t lastNumber = 0, missed = 0, sameNumber = 0, sameTime = 0, painted = 0;
  double lastTime = NAN;
  int paintedWidth = 0, paintedHeight = 0;
  player.SetOnHostPicture([&](TComponent*) {
    const double now = Now();
    const THostPictureRef p = player.HostPicture();
    if (!p) return;
    if (p->Number == lastNumber) {
      ++sameNumber;
      return;
    }
    if (lastNumber && p->Number > lastNumber + 1) missed += p->Number - lastNumber - 1;
    if (p->Time == lastTime) ++sameTime;
    lastNumber = p->Number;
    lastTime = p->Time;
    if (const std::shared_ptr<TVideoState> is = TPlayerTestSeam::CurrentState(player); is && is->host_out.pool) {
      const double due = is->host_out.pool->DueOf(p->Number);
      if (!std::isnan(due)) latencies.push_back((now - due) * 1000.0);
    }
    canvas.resize(std::size_t(p->Width) * 4 * std::size_t(p->Height));
    for (int y = 0; y < p->Height; y++)
      std::memcpy(&canvas[std::size_t(y) * p->Width * 4], p->Bits + std::ptrdiff_t(y) * p->Stride,
                  std::size_t(p->Width) * 4);
    paintedWidth = p->Width;
    paintedHeight = p->Height;
    ++painted;
  });
  bool ended = false;
  player.SetOnState([&](TComponent*, TPlayState s) { ended |= s == psEnd || s == psStop; });

  if (!player.Open(argv[1], 0, false)) {
    std::fprintf(stderr, "open: %s\n", player.LastErrMsg().c_str());
    return 1;
  }
  const auto limit = Clock::now() + std::chrono::minutes(2);
  while (!ended && Clock::now() < limit) CheckSynchronize(5);
  const TCustomPlayer::TPlaybackStats stats = player.PlaybackStats();
  player.Stop(true);

  std::printf("host_painting mode=%s shown=%lld drops_late=%lld drops_early=%lld", argv[2],
              static_cast<long long>(stats.Shown), static_cast<long long>(stats.DropsLate),
              static_cast<long long>(stats.DropsEarly));
  if (host)
    std::printf(" painted=%lld size=%dx%d host_missed=%lld same_number=%lld same_time=%lld latency_median_ms=%.3f "
                "latency_p95_ms=%.3f latency_max_ms=%.3f",
                static_cast<long long>(painted), paintedWidth, paintedHeight, static_cast<long long>(missed),
                static_cast<long long>(sameNumber), static_cast<long long>(sameTime), Percentile(latencies, 0.5),
                Percentile(latencies, 0.95), latencies.empty() ? NAN : *std::max_element(latencies.begin(), latencies.end()));
  std::printf("\n");
  return 0;
}
