// vantor-play: plays a media file with the player component, in its own SDL window or headless, and
// prints one line per player event on standard output, for scripts and tests.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/main_thread.h"
#include "player/viz_player.h"
#include "support/logger.h"

using namespace vantor;

namespace {

const char kUsage[] =
    "Usage: vantor-play [options] FILE\n"
    "Plays FILE and prints the player's events on standard output:\n"
    "  file-open duration_us=D width=W height=H | state psPlay ... | position US | open-failed TEXT\n"
    "Exits 0 after psEnd (or --quit-after), 1 after a failed open, 2 on bad arguments.\n"
    "Options:\n"
    "  --headless              no window (SDL's dummy video driver; dummy sound unless --audio-driver)\n"
    "  --paused                open paused\n"
    "  --start SECONDS         start there\n"
    "  --play-time SECONDS     play-time limit (see --repeat)\n"
    "  --repeat none|stop|loop|pause|rewind\n"
    "  --vf CHAIN              video filter chain\n"
    "  --af CHAIN              audio filter chain\n"
    "  --options \"TEXT\"        FFmpeg-style options (-name value ...)\n"
    "  --log-level LEVEL       quiet|panic|fatal|error|warning|info|verbose|debug|trace (to standard error)\n"
    "  --quit-after SECONDS    stop and exit 0 after this time\n"
    "  --audio-driver default|pulse|alsa|dummy|disk\n"
    "  --audio-out PATH        the raw file the disk driver writes\n"
    "  --speed X               playback speed\n"
    "  --volume 0..128         sound volume\n"
    "  --mute                  no sound\n"
    "  --seek SECONDS          after the first position, seek there and wait for it\n"
    "  --step N                after the first position: pause, then N single steps\n"
    "  --sync audio|video|external\n"
    "  --show-mode video|waves|rdft|none\n"
    "  --audio-stream N, --video-stream N, --subtitle-stream N   stream indexes to switch to once open\n"
    "  --stats                 print a statistics line at exit\n";

int UsageError(const std::string& text) {
  std::fprintf(stderr, "vantor-play: %s\n%s", text.c_str(), kUsage);
  return 2;
}

const char* StateName(TPlayState s) {
  switch (s) {
    case psPlay: return "psPlay";
    case psPause: return "psPause";
    case psResume: return "psResume";
    case psStep: return "psStep";
    case psStop: return "psStop";
    case psEnd: return "psEnd";
  }
  return "?";
}

bool ParseDouble(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end && *end == '\0' && end != text && std::isfinite(out);
}

bool ParseInt(const char* text, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!end || *end != '\0' || end == text) return false;
  out = int(v);
  return true;
}

std::mutex g_out_lock;
void Print(const std::string& line) {
  std::lock_guard<std::mutex> guard(g_out_lock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool headless = false, paused = false, stats = false, mute = false;
  double start = NAN, playTime = NAN, quitAfter = NAN, speed = 1.0, seekTo = NAN;
  int volume = -1, steps = -1, audioStream = -2, videoStream = -2, subtitleStream = -2;
  std::string repeat, vf, af, options, logLevel, audioDriver, audioOut, sync, showMode, file;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char*& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    const char* v = nullptr;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--headless") {
      headless = true;
    } else if (a == "--paused") {
      paused = true;
    } else if (a == "--stats") {
      stats = true;
    } else if (a == "--mute") {
      mute = true;
    } else if (a == "--start" || a == "--play-time" || a == "--quit-after" || a == "--speed" || a == "--seek") {
      double d;
      if (!value(v) || !ParseDouble(v, d)) return UsageError("option " + a + " needs a number");
      if (a == "--start") start = d;
      if (a == "--play-time") playTime = d;
      if (a == "--quit-after") quitAfter = d;
      if (a == "--speed") speed = d;
      if (a == "--seek") seekTo = d;
    } else if (a == "--volume" || a == "--step" || a == "--audio-stream" || a == "--video-stream" ||
               a == "--subtitle-stream") {
      int n;
      if (!value(v) || !ParseInt(v, n)) return UsageError("option " + a + " needs a whole number");
      if (a == "--volume") {
        if (n < 0 || n > 128) return UsageError("--volume takes 0..128");
        volume = n;
      }
      if (a == "--step") steps = n;
      if (a == "--audio-stream") audioStream = n;
      if (a == "--video-stream") videoStream = n;
      if (a == "--subtitle-stream") subtitleStream = n;
    } else if (a == "--repeat" || a == "--vf" || a == "--af" || a == "--options" || a == "--log-level" ||
               a == "--audio-driver" || a == "--audio-out" || a == "--sync" || a == "--show-mode") {
      if (!value(v)) return UsageError("option " + a + " needs a value");
      if (a == "--repeat") repeat = v;
      if (a == "--vf") vf = v;
      if (a == "--af") af = v;
      if (a == "--options") options = v;
      if (a == "--log-level") logLevel = v;
      if (a == "--audio-driver") audioDriver = v;
      if (a == "--audio-out") audioOut = v;
      if (a == "--sync") sync = v;
      if (a == "--show-mode") showMode = v;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return UsageError("unknown option " + a);
    } else if (file.empty()) {
      file = a;
    } else {
      return UsageError("only one FILE may be given");
    }
  }
  if (file.empty()) return UsageError("no FILE given");

  TFFLogger* logger = GetLogger();
  logger->SetTriggerEventInMainThread(false);
  try {
    logger->OptLogLevel(logLevel.empty() ? "error" : logLevel);
  } catch (const std::exception&) {
    return UsageError("unknown log level " + logLevel);
  }
  logger->SetOnLog([](void*, std::uint32_t, TLogLevel, const std::string& msg) {
    std::lock_guard<std::mutex> guard(g_out_lock);
    std::fprintf(stderr, "%s\n", msg.c_str());
  });

  TVIZezize player;
  if (!player.LoadAVLib("")) {
    std::fprintf(stderr, "vantor-play: %s\n", player.LastErrMsg().c_str());
    return 1;
  }

  TAudioDriver driver = headless ? adDummy : adDefault;
  if (!audioDriver.empty()) {
    if (audioDriver == "default") driver = adDefault;
    else if (audioDriver == "pulse") driver = adDirectSound;
    else if (audioDriver == "alsa") driver = adWaveOut;
    else if (audioDriver == "dummy") driver = adDummy;
    else if (audioDriver == "disk") driver = adDisk;
    else return UsageError("unknown audio driver " + audioDriver);
  }
  if (!audioOut.empty()) {
    setenv("SDL_DISKAUDIOFILE", audioOut.c_str(), 1);
    // The disk driver waits this long per buffer; 2048 samples at 48 kHz last about 42 ms.
    if (!getenv("SDL_DISKAUDIODELAY")) setenv("SDL_DISKAUDIODELAY", "40", 1);
  }
  player.SetAudioDriver(driver);
  if (headless) player.SetVideoDriver(vdDummy);
  if (!std::isnan(start)) player.Setstart_time(std::llrint(start * 1000000));
  if (!std::isnan(playTime)) player.SetPlayTime(std::llrint(playTime * 1000000));
  if (!repeat.empty()) {
    const char* names[] = {"none", "stop", "loop", "pause", "rewind"};
    int found = -1;
    for (int k = 0; k < 5; k++)
      if (repeat == names[k]) found = k;
    if (found < 0) return UsageError("unknown repeat mode " + repeat);
    player.SetRepeatType(TRepeatType(found));
  }
  if (!vf.empty()) player.SetVideoFilters(vf);
  if (!af.empty()) player.SetAudioFilters(af);
  if (!options.empty() && !player.DefaultOptions(options)) {
    std::fprintf(stderr, "vantor-play: %s\n", player.LastErrMsg().c_str());
    return 2;
  }
  if (!sync.empty()) {
    if (sync == "audio") player.SetSyncType(stAudio);
    else if (sync == "video") player.SetSyncType(stVideo);
    else if (sync == "external") player.SetSyncType(stExternal);
    else return UsageError("unknown sync type " + sync);
  }
  if (!showMode.empty()) {
    if (showMode == "video") player.SetShowMode(smVideo);
    else if (showMode == "waves") player.SetShowMode(smWaves);
    else if (showMode == "rdft") player.SetShowMode(smRDFT);
    else if (showMode == "none") player.SetShowMode(smNone);
    else return UsageError("unknown show mode " + showMode);
  }
  player.SetPlaybackSpeed(speed);
  if (volume >= 0) player.SetAudioVolume(volume);
  player.SetMute(mute);

  std::atomic<int> exitCode{-1};
  std::atomic<bool> firstPosition{false};
  player.SetOnFileOpen([&](TComponent*, std::int64_t duration, int w, int h, int&, int&) {
    Print("file-open duration_us=" + std::to_string(duration) + " width=" + std::to_string(w) +
          " height=" + std::to_string(h));
  });
  player.SetOnOpenFailed([&](TComponent*) {
    Print("open-failed " + player.LastErrMsg());
    exitCode = 1;
  });
  player.SetOnPosition([&](TComponent*, std::int64_t pts) {
    Print("position " + std::to_string(pts));
    firstPosition = true;
  });
  player.SetOnState([&](TComponent*, TPlayState s) {
    Print(std::string("state ") + StateName(s));
    if (s == psEnd && exitCode < 0) exitCode = 0;
  });

  const auto t0 = std::chrono::steady_clock::now();
  if (!player.TryOpen(file, 0, paused)) {
    Print("open-failed " + player.LastErrMsg());
    return 1;
  }
  bool streamsSet = false, seekDone = std::isnan(seekTo), stepsDone = steps < 0;
  while (exitCode < 0) {
    CheckSynchronize(10);
    if (!std::isnan(quitAfter) &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() >= quitAfter)
      exitCode = 0;
    if (!player.HasVideoState()) continue;
    if (!streamsSet) {
      streamsSet = true;
      if (audioStream != -2) player.SetAudioStreamIndex(audioStream);
      if (videoStream != -2) player.SetVideoStreamIndex(videoStream);
      if (subtitleStream != -2) player.SetSubtitleStreamIndex(subtitleStream);
    }
    if (!seekDone && firstPosition) {
      seekDone = true;
      player.Seek(std::int64_t(std::llrint(seekTo * 1000000)), TSeekFlags{}, true);
      Print("seek-done position " + std::to_string(player.CurrentPTS()));
    }
    if (!stepsDone && firstPosition) {
      stepsDone = true;
      player.Pause();
      for (int k = 0; k < steps; k++) {
        player.StepToNextFrame();
        // The step has been shown once the player is paused again.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
          CheckSynchronize(10);
        } while (!player.Paused() && std::chrono::steady_clock::now() < deadline);
        Print("step " + std::to_string(k + 1) + " position " + std::to_string(player.CurrentPTS()) +
              (player.Paused() ? " paused" : " playing"));
      }
    }
  }
  const TCustomPlayer::TPlaybackStats s = player.PlaybackStats();
  player.Stop(true);
  // Deliver what the stop queued (the final psStop) before exiting.
  for (int k = 0; k < 20; k++) CheckSynchronize(5);
  if (stats) {
    char line[256];
    std::snprintf(line, sizeof(line),
                  "stats shown=%lld drops_early=%lld drops_late=%lld first_picture_ms=%.1f av_mean_ms=%.2f "
                  "av_max_ms=%.2f",
                  static_cast<long long>(s.Shown), static_cast<long long>(s.DropsEarly),
                  static_cast<long long>(s.DropsLate), s.FirstPictureMs, s.AVMeanMs, s.AVMaxMs);
    Print(line);
  }
  return exitCode;
}
