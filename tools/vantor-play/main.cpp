// vantor-play: plays media files in turn with the player component, in its own SDL window driven by
// the keys and mouse people expect, with an on-screen display, or headless. On a terminal it shows a
// status line; otherwise (or with --events) it prints one line per player event, for scripts and tests.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

#include "decoder/ff_decoder.h"
#include "platform/main_thread.h"
#include "player/viz_player.h"
#include "support/bitmap_png.h"
#include "support/logger.h"
#include "playlist.h"
#include "screenshot.h"
#include "status_text.h"
#include "subtitle_choices.h"
#include "tool_cli.h"

using namespace vantor;

namespace {

const char kKeys[] =
    "Keys in the window (not with --headless):\n"
    "  Space         pause / resume\n"
    "  Left, Right   seek 10 seconds back / forward (to a key picture unless --hr-seek yes)\n"
    "  Down, Up      seek 60 seconds back / forward (likewise)\n"
    "  .             step to the next picture (pauses)\n"
    "  ,             step to the previous picture, exactly (pauses)\n"
    "  Shift+,       pause and go back to the key picture before the one shown\n"
    "  m             mute / sound on\n"
    "  9, 0          volume down / up (shown in percent on the picture)\n"
    "  o             show the time, the duration and a progress bar on the picture for a second\n"
    "  f             full screen on / off (as does a double click in the window)\n"
    "  j             next subtitles: the file's streams, the subtitle file, none\n"
    "  s             write the picture shown as FILE's base name_HH-MM-SS.mmm.png (--screenshot-dir)\n"
    "  #, _          next sound stream, next video stream (in the file's order, round)\n"
    "  >, Enter      next file (Shift+.; after the last one the tool ends, unless --loop-playlist)\n"
    "  <             previous file (the key of its own, not Shift+,)\n"
    "  q, Esc        quit (as does closing the window); Esc in full screen leaves full screen first\n"
    "The window can be resized; the picture is fitted to it. Moving the mouse over it shows the time.\n"
    "Its title is the file's name, with \" (paused)\" while paused.\n"
    "On-screen display (--osd-level, drawn with libass above the subtitles, gone after a second):\n"
    "  1  messages: volume, mute, the stream or subtitles chosen, and the time on `o`\n"
    "  2  also the time, the duration and a progress bar on a seek, a pause and a mouse move (default)\n"
    "  3  the time always\n";

const char kExitStatus[] =
    "  0  the end was reached, --quit-after passed, or the user quit\n"
    "  1  the media libraries could not be loaded, or a FILE could not be opened (the others are played)\n"
    "  2  usage error\n"
    "  130, 143  ended by SIGINT, SIGTERM (the playback is stopped first, as by q)\n";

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

// Set by SIGINT/SIGTERM; the main loop stops the playback and ends with 128 + the signal's number.
volatile std::sig_atomic_t g_signal = 0;
void OnSignal(int sig) { g_signal = sig; }

void InstallSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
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
  bool headless = false, paused = false, stats = false, mute = false, noAutoRotate = false;
  double start = NAN, playTime = NAN, quitAfter = NAN, speed = 1.0, seekTo = NAN;
  int volume = -1, steps = -1, audioStream = -1, videoStream = -1, subtitleStream = -1;
  std::string repeat, vf, af, options, logLevel, audioDriver, audioOut, sync, showMode, subFileOpt;
  std::vector<std::string> files;
  std::string hrSeek = "absolute", loopFile, screenshotDir;
  bool noSubAuto = false, loopPlaylist = false, events = false, fullScreen = false;
  int osdLevel = 2;

  CLI::App app(
      "Play each FILE in turn in a window of its own (titled with the file name, sound on the default device), or\n"
      "without one with --headless. On a terminal a status line shows the time, the duration, pause and volume\n"
      "(\"AV: 00:00:03 / 00:00:10 (30%) Volume: 100%\"). Otherwise, or with --events, each event of the player\n"
      "is one line on standard output, for scripts and tests:\n"
      "  file-open duration_us=D width=W height=H | state psPlay|psPause|psResume|psStep|psStop|psEnd\n"
      "  | position US | open-failed TEXT | seek-done position US | step N position US paused|playing\n"
      "  | volume N (0..128) | mute on|off | subtitle-file PATH | subtitle N | audio N | video N\n"
      "  | screenshot PATH | screenshot-failed TEXT | fullscreen on|off | stats ...",
      "vantor-play");
  const std::vector<std::string> logLevels = {"quiet",   "panic", "fatal", "error", "warning",
                                              "info",    "verbose", "debug", "trace"};
  app.add_flag("--headless", headless, "No window (SDL's dummy video driver; dummy sound unless --audio-driver)");
  app.add_flag("--paused", paused, "Open paused");
  app.add_option("--start", start, "Start there")->type_name("SECONDS")->check(tools::kFiniteNumber);
  app.add_option("--play-time", playTime, "Play-time limit (what then: --repeat)")
    ->type_name("SECONDS")
    ->check(tools::kFiniteNumber);
  app.add_option("--repeat", repeat, "At the play-time limit")
    ->type_name("MODE")
    ->check(CLI::IsMember({"none", "stop", "loop", "pause", "rewind"}));
  app.add_option("--vf", vf, "Video filter chain")->type_name("CHAIN");
  app.add_option("--af", af, "Audio filter chain")->type_name("CHAIN");
  app.add_option("--options", options, "FFmpeg-style options for the open (\"-name value ...\")")->type_name("TEXT");
  app.add_option("--log-level", logLevel, "The player's messages on standard error (default: error)")
    ->type_name("LEVEL")
    ->check(CLI::IsMember(logLevels));
  app.add_option("--quit-after", quitAfter, "Stop and end with status 0 after this time")
    ->type_name("SECONDS")
    ->check(tools::kFiniteNumber);
  app.add_option("--audio-driver", audioDriver, "Sound output (default: the default device; dummy with --headless)")
    ->type_name("DRIVER")
    ->check(CLI::IsMember({"default", "pulse", "alsa", "dummy", "disk"}));
  app.add_option("--audio-out", audioOut, "The raw file the disk driver writes")->type_name("PATH");
  app.add_option("--speed", speed, "Playback speed (1: normal)")->type_name("X")->check(tools::kFiniteNumber);
  app.add_option("--volume", volume, "Sound volume in percent (the events' volume lines count 0..128)")
    ->type_name("N")
    ->check(CLI::Range(0, 100));
  // A flag, so that "--loop-file FILE" leaves FILE a file; a count comes after '='.
  CLI::Option* loopFileOpt =
    app.add_flag("--loop-file", loopFile, "Play each file again N more times (=inf, the bare flag: for ever)")
      ->type_name("[=N|inf]")
      ->check([](const std::string& text) {
        int n = 0;
        // The bare flag reads as "true".
        return text == "true" || tools::ParseLoopCount(text, n) ? std::string() : "not a count (N or inf): " + text;
      });
  app.add_option("--screenshot-dir", screenshotDir, "Where `s` writes its PNG files (default: the working folder)")
    ->type_name("DIR");
  app.add_flag("--loop-playlist", loopPlaylist, "Start again with the first FILE after the last one");
  app.add_flag("--mute", mute, "No sound");
  app.add_option("--seek", seekTo, "After the first position, seek there and wait for it")
    ->type_name("SECONDS")
    ->check(tools::kFiniteNumber);
  app.add_option("--hr-seek", hrSeek,
                 "Exact seeks, which show the picture at the target instead of the key picture before it: "
                 "yes (every seek), no (none), absolute (--start and --seek; the default)")
    ->type_name("MODE")
    ->check(CLI::IsMember({"yes", "no", "absolute"}));
  app.add_option("--step", steps, "After the first position: pause, then N single steps")
    ->type_name("N")
    ->check(CLI::Range(0, 1000000));
  app.add_option("--sync", sync, "Master clock")
    ->type_name("CLOCK")
    ->check(CLI::IsMember({"audio", "video", "external"}));
  app.add_flag("--no-autorotate", noAutoRotate, "Show pictures as coded, ignoring the stream's rotation");
  app.add_option("--show-mode", showMode, "What a file with sound shows")
    ->type_name("MODE")
    ->check(CLI::IsMember({"video", "waves", "rdft", "none"}));
  CLI::Option* audioStreamOpt =
    app.add_option("--audio-stream", audioStream, "Sound stream index to switch to once open")->type_name("N");
  CLI::Option* videoStreamOpt =
    app.add_option("--video-stream", videoStream, "Video stream index to switch to once open")->type_name("N");
  CLI::Option* subtitleStreamOpt =
    app.add_option("--subtitle-stream", subtitleStream, "Subtitle stream index to switch to once open")
      ->type_name("N");
  app.add_option("--sub-file", subFileOpt, "Text subtitles (SRT, ASS/SSA, WebVTT) to show")->type_name("FILE");
  app.add_flag("--no-sub-auto", noSubAuto,
               "Do not pick up FILE's base name with .srt, .<tag>.srt or .ass beside it as --sub-file");
  app.add_flag("--stats", stats, "Print a statistics line at exit");
  app.add_flag("--events", events, "The event lines on a terminal too, instead of the status line");
  app.add_option("--osd-level", osdLevel,
                 "On-screen display: 0 none, 1 messages, 2 also the time on seeks and pauses, 3 the time always")
    ->type_name("N")
    ->check(CLI::Range(0, 3));
  app.add_flag("--fs,--fullscreen", fullScreen, "Start in full screen (f and a double click switch it)");
  app.add_option("FILE", files, "Media files or URLs, played in turn; after -- they may begin with a dash")
    ->type_name("")
    ->required();
  tools::SetUpToolApp(app, kExitStatus, kKeys);
  if (const int status = tools::ParseToolArgs(app, argc, argv); status >= 0) return status;

  TFFLogger* logger = GetLogger();
  logger->SetTriggerEventInMainThread(false);
  try {
    logger->OptLogLevel(logLevel.empty() ? "error" : logLevel);
  } catch (const std::exception&) {
    return tools::UsageError(app, "unknown log level " + logLevel);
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
    else driver = adDisk;
  }
  if (!audioOut.empty()) {
    setenv("SDL_DISKAUDIOFILE", audioOut.c_str(), 1);
    // The disk driver waits this long per buffer; 2048 samples at 48 kHz last about 42 ms.
    if (!getenv("SDL_DISKAUDIODELAY")) setenv("SDL_DISKAUDIODELAY", "40", 1);
  }
  player.SetAudioDriver(driver);
  if (headless) player.SetVideoDriver(vdDummy);
  if (noAutoRotate) player.SetAutoRotate(false);
  if (!vf.empty()) player.SetVideoFilters(vf);
  if (!af.empty()) player.SetAudioFilters(af);
  if (!sync.empty()) {
    if (sync == "audio") player.SetSyncType(stAudio);
    else if (sync == "video") player.SetSyncType(stVideo);
    else player.SetSyncType(stExternal);
  }
  if (!showMode.empty()) {
    if (showMode == "video") player.SetShowMode(smVideo);
    else if (showMode == "waves") player.SetShowMode(smWaves);
    else if (showMode == "rdft") player.SetShowMode(smRDFT);
    else player.SetShowMode(smNone);
  }
  player.SetPlaybackSpeed(speed);
  // Absolute seeks (--start, --seek) are exact unless --hr-seek no; the arrow keys' relative seeks ask
  // for it themselves with --hr-seek yes, so that Shift+, stays a key-picture step in every mode.
  player.SetExactSeek(hrSeek == "no" ? esKeyFrame : esAbsolute);
  const TSeekFlags keySeek = hrSeek == "yes" ? TSeekFlags{sfExact} : TSeekFlags{};
  // People count the volume in percent; the component in 0..128.
  if (volume >= 0) player.SetAudioVolume(int(std::lround(volume * 128 / 100.0)));
  player.SetMute(mute);
  if (fullScreen && !headless) player.Setis_full_screen(true);

  // A person at a terminal reads a status line rewritten in place; scripts and tests (and --events)
  // read the event lines. All of it is written on the main thread, where the player's events arrive.
  const bool human = !events && isatty(STDOUT_FILENO) == 1;
  auto Emit = [&](const std::string& line) {
    if (!human) Print(line);
  };
  std::int64_t duration = 0, position = 0;  // of the file playing, from its events
  using TClock = std::chrono::steady_clock;
  TClock::time_point lastStatus{};
  bool statusShown = false;
  auto DrawStatus = [&](bool now) {
    if (!human) return;
    const auto t = TClock::now();
    // At most ten times a second, as the tools' progress bars; a change of state at once.
    if (!now && statusShown && t - lastStatus < std::chrono::milliseconds(100)) return;
    lastStatus = t;
    const std::string line = tools::StatusLine(position, duration, player.Paused(), int(player.AudioVolume()),
                                               player.Mute());
    std::lock_guard<std::mutex> guard(g_out_lock);
    std::fprintf(stdout, "\r%s\033[K", line.c_str());
    std::fflush(stdout);
    statusShown = true;
  };
  // A line for the person above the status line.
  auto Say = [&](const std::string& text) {
    if (!human) return;
    {
      std::lock_guard<std::mutex> guard(g_out_lock);
      std::fprintf(stdout, "\r\033[K%s\n", text.c_str());
      std::fflush(stdout);
    }
    if (statusShown) DrawStatus(true);
  };

  // The on-screen display: a message (volume, mute, the stream chosen) and the time with a progress
  // bar, each for a second after what showed it; at --osd-level 3 the time stays.
  const auto farAway = TClock::now() + std::chrono::hours(24 * 20);
  TClock::time_point timeUntil{}, messageUntil{}, osdUntil{};
  std::string message, osdText;
  long osdBar = -2;
  auto RefreshOSD = [&] {
    if (headless || osdLevel == 0) return;
    const auto now = TClock::now();
    const bool timeShown = osdLevel >= 3 || now < timeUntil, messageShown = now < messageUntil;
    if (!timeShown && !messageShown) return;  // what is shown runs out by itself
    std::string text = messageShown ? message : std::string();
    if (timeShown)
      text += (text.empty() ? "" : "\n") + tools::TimeText(position, duration) + (player.Paused() ? " (paused)" : "");
    const double bar = timeShown && duration > 0 ? std::clamp(double(position) / double(duration), 0.0, 1.0) : -1;
    const auto until = osdLevel >= 3 ? farAway : std::max(timeShown ? timeUntil : now, messageShown ? messageUntil : now);
    // Positions come 30 times a second: only a change the eye can see is drawn again.
    const long barStep = bar < 0 ? -1 : std::lround(bar * 500);
    if (text == osdText && barStep == osdBar && until == osdUntil) return;
    osdText = text, osdBar = barStep, osdUntil = until;
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    player.ShowOSD(text, int(std::min<long long>(ms, INT32_MAX)), bar);
  };
  auto ShowTime = [&](int level) {
    if (osdLevel < level) return;
    timeUntil = TClock::now() + std::chrono::seconds(1);
    RefreshOSD();
  };
  auto ShowMessage = [&](const std::string& text) {
    if (osdLevel < 1) return;
    message = text;
    messageUntil = TClock::now() + std::chrono::seconds(1);
    RefreshOSD();
  };

  // What the open reads once and then forgets: given again before each file.
  std::string subFile;
  std::vector<int> subtitleChoices, audioChoices, videoChoices;
  std::string title;
  auto PrepareOpen = [&](const std::string& file) -> bool {
    if (!std::isnan(start)) player.Setstart_time(std::llrint(start * 1000000));
    if (!std::isnan(playTime)) player.SetPlayTime(std::llrint(playTime * 1000000));
    if (!repeat.empty()) {
      const char* names[] = {"none", "stop", "loop", "pause", "rewind"};
      int found = -1;
      for (int k = 0; k < 5; k++)
        if (repeat == names[k]) found = k;
      player.SetRepeatType(TRepeatType(found));
    }
    if (!options.empty() && !player.DefaultOptions(options)) return false;
    subFile = subFileOpt;
    if (subFile.empty() && !noSubAuto) subFile = tools::SubtitleFileBeside(file);
    if (!subFile.empty()) {
      player.SetSubtitleFile(subFile);
      Emit("subtitle-file " + subFile);
      Say("Subtitles: " + subFile);
    }
    // What `j`, `#` and `_` go through: the file's streams (a URL's are not known here); the
    // subtitle file after the subtitle streams.
    subtitleChoices.clear();
    audioChoices.clear();
    videoChoices.clear();
    TFFDecoder probe;
    if (probe.LoadAVLib("") && probe.LoadFile(file)) {
      for (int k = 0; k < probe.StreamCount(); k++) {
        if (probe.IsSubtitleStream(k)) subtitleChoices.push_back(k);
        if (probe.IsAudioStream(k)) audioChoices.push_back(k);
        if (probe.IsVideoStream(k)) videoChoices.push_back(k);
      }
      if (!subFile.empty()) subtitleChoices.push_back(probe.StreamCount());
    }
    // The window is titled with the file's name (a URL without one keeps its whole text).
    const std::string name = std::filesystem::path(file).filename().string();
    title = name.empty() ? file : name;
    if (!headless) player.SetWindowCaption(title);
    Say("Playing: " + file);
    return true;
  };
  if (!PrepareOpen(files.front()))
    return tools::UsageError(app, "--options: not accepted: " + options +
                                      (player.LastErrMsg().empty() ? "" : " (" + player.LastErrMsg() + ")"));

  // Set by the player's events and the keys, read by the loop below; -1 while the file plays on.
  std::atomic<int> fileEnd{-1};
  // While the tool stops a file itself, the psStop that follows is no end of the file.
  std::atomic<bool> stopping{false};
  auto EndFile = [&](tools::TFileEnd how) {
    int none = -1;
    fileEnd.compare_exchange_strong(none, int(how));
  };
  std::atomic<bool> firstPosition{false};
  player.SetOnFileOpen([&](TComponent*, std::int64_t d, int w, int h, int&, int&) {
    duration = d;
    Emit("file-open duration_us=" + std::to_string(d) + " width=" + std::to_string(w) + " height=" + std::to_string(h));
  });
  player.SetOnOpenFailed([&](TComponent*) {
    Emit("open-failed " + player.LastErrMsg());
    Say("Cannot open: " + player.LastErrMsg());
    EndFile(tools::TFileEnd::kFailed);
  });
  player.SetOnPosition([&](TComponent*, std::int64_t pts) {
    position = pts;
    Emit("position " + std::to_string(pts));
    firstPosition = true;
    RefreshOSD();
    DrawStatus(false);
  });
  player.SetOnState([&](TComponent*, TPlayState s) {
    Emit(std::string("state ") + StateName(s));
    // The title says when the picture stands still (a step ends paused).
    if (!headless && (s == psPause || s == psResume || s == psPlay || s == psStep)) {
      const std::string caption = s == psPause || s == psStep ? title + " (paused)" : title;
      if (caption != player.WindowCaption()) player.SetWindowCaption(caption);
    }
    DrawStatus(true);
    // psStop before the end: the window was closed (or --repeat stop ended the play); nothing plays
    // any more.
    if (stopping) return;
    if (s == psEnd) EndFile(tools::TFileEnd::kEnded);
    if (s == psStop) EndFile(tools::TFileEnd::kQuit);
  });
  // The next choice in `choices` after `current`, round.
  auto NextChoice = [](const std::vector<int>& choices, int current) {
    if (choices.empty()) return current;
    const auto at = std::find(choices.begin(), choices.end(), current);
    return at == choices.end() || at + 1 == choices.end() ? choices.front() : *(at + 1);
  };
  auto ToggleFullScreen = [&] {
    player.SetFullScreen(!player.FullScreen());
    Emit(player.FullScreen() ? "fullscreen on" : "fullscreen off");
  };
  // A double click is two presses of the left button close in time and place (SDL 1.2 reports
  // single presses only).
  TClock::time_point lastClick{};
  int lastClickX = -100, lastClickY = -100;
  player.SetOnMouseDown([&](TComponent*, int button, int x, int y) {
    if (button != 1) return;
    const auto now = TClock::now();
    if (now - lastClick < std::chrono::milliseconds(500) && std::abs(x - lastClickX) <= 4 && std::abs(y - lastClickY) <= 4) {
      lastClick = TClock::time_point{};
      ToggleFullScreen();
      return;
    }
    lastClick = now, lastClickX = x, lastClickY = y;
  });
  player.SetOnMouseMove([&](TComponent*, int, int, int) { ShowTime(2); });
  // The window's keys arrive on this (the main) thread, between the event lines.
  player.SetOnKeyDown([&](TComponent*, TKey key, unsigned modifiers) {
    // SDL 1.2 reports the unshifted key: '>' is Shift+'.', '#' Shift+'3', '_' Shift+'-' on most
    // keyboards; a key of its own for the character comes as the character.
    const bool shift = (modifiers & kmShift) != 0;
    if (key == '>' || (key == '.' && shift) || key == kKeyReturn) key = '>';
    else if (key == '#' || (key == '3' && shift)) key = '#';
    else if (key == '_' || (key == '-' && shift)) key = '_';
    switch (key) {
      case kKeySpace:
        player.TogglePause();
        ShowTime(2);
        break;
      case kKeyLeft: player.Seek(-10.0, keySeek); ShowTime(2); break;
      case kKeyRight: player.Seek(10.0, keySeek); ShowTime(2); break;
      case kKeyDown: player.Seek(-60.0, keySeek); ShowTime(2); break;
      case kKeyUp: player.Seek(60.0, keySeek); ShowTime(2); break;
      case '.': player.StepToNextFrame(); ShowTime(2); break;
      case ',':
        if (!shift) {
          player.StepBack();
          ShowTime(2);
          break;
        }
        // A key-frame seek lands on a key picture: a step back goes to the one before the picture shown.
        if (!player.Paused()) player.Pause();
        player.Seek(-0.001, TSeekFlags{}, false);
        ShowTime(2);
        break;
      case 'o': ShowTime(1); break;
      case 'm':
        player.SetMute(!player.Mute());
        Emit(player.Mute() ? "mute on" : "mute off");
        ShowMessage(player.Mute() ? "Mute: on" : "Mute: off");
        DrawStatus(true);
        break;
      case '9':
      case '0':
        player.SetAudioVolume(std::clamp(int(player.AudioVolume()) + (key == '0' ? 8 : -8), 0, 128));
        Emit("volume " + std::to_string(int(player.AudioVolume())));
        ShowMessage("Volume: " + std::to_string(tools::VolumePercent(int(player.AudioVolume()))) + "%" +
                    (player.Mute() ? " (muted)" : ""));
        DrawStatus(true);
        break;
      case 'f': ToggleFullScreen(); break;
      case 'j': {
        const int next = tools::NextSubtitleChoice(subtitleChoices, player.SubtitleStreamIndex());
        player.SetSubtitleStreamIndex(next);
        // A stream's events come with its packets: going back to the picture shown reads the event
        // under way again.
        const bool fileChoice = !subFile.empty() && !subtitleChoices.empty() && next == subtitleChoices.back();
        if (next >= 0 && !fileChoice) player.Seek(std::int64_t(player.CurrentPTS()));
        const int now = player.SubtitleStreamIndex();
        Emit("subtitle " + std::to_string(now));
        ShowMessage(now < 0 ? std::string("Subtitles: none")
                            : fileChoice && now == next
                                ? "Subtitles: " + std::filesystem::path(subFile).filename().string()
                                : "Subtitles: stream " + std::to_string(now));
        break;
      }
      case '#':
      case '_': {
        // A switched stream gets the packets read after the switch, from where the demultiplexer
        // stands: seconds ahead of the picture shown, or none at all once it has read to the end of
        // the input (a short file), which left the sound silent. Going back to the picture shown
        // reads the new stream from there.
        const bool audio = key == '#';
        if (audio) player.SetAudioStreamIndex(NextChoice(audioChoices, player.AudioStreamIndex()));
        else player.SetVideoStreamIndex(NextChoice(videoChoices, player.VideoStreamIndex()));
        if ((audio ? audioChoices : videoChoices).size() > 1) player.Seek(std::int64_t(player.CurrentPTS()));
        const int now = audio ? player.AudioStreamIndex() : player.VideoStreamIndex();
        Emit((audio ? "audio " : "video ") + std::to_string(now));
        ShowMessage((audio ? "Audio: stream " : "Video: stream ") + std::to_string(now));
        break;
      }
      case 's': {
        std::int64_t pts = -1;
        TBitmap* shown = player.CurrentFrame(pts);
        const std::string path = tools::ScreenshotPath(screenshotDir, player.FileName(), pts);
        std::string why = "no picture shown";
        if (shown && shown->Width() > 0 && SaveBitmapToPNGFile(*shown, path, why)) {
          Emit("screenshot " + path);
          Say("Screenshot: " + path);
        } else {
          Emit("screenshot-failed " + path + ": " + why);
          Say("Screenshot failed: " + path + ": " + why);
        }
        break;
      }
      case '>': EndFile(tools::TFileEnd::kNext); break;
      case '<': EndFile(tools::TFileEnd::kPrevious); break;
      case kKeyEscape:
        if (player.FullScreen()) {
          ToggleFullScreen();
          break;
        }
        EndFile(tools::TFileEnd::kQuit);
        break;
      case 'q': EndFile(tools::TFileEnd::kQuit); break;
      default: break;
    }
  });

  int loopsPerFile = 0;
  if (loopFileOpt->count()) tools::ParseLoopCount(loopFile == "true" ? "inf" : loopFile, loopsPerFile);
  InstallSignalHandlers();
  const auto t0 = std::chrono::steady_clock::now();
  int exitCode = -1;
  bool anyFailed = false;
  std::size_t index = 0, failuresInARow = 0;
  int loopsLeft = loopsPerFile;
  TCustomPlayer::TPlaybackStats s{};
  for (bool first = true; index < files.size() && exitCode < 0; first = false) {
    const std::string& file = files[index];
    if (!first) PrepareOpen(file);
    fileEnd = -1;
    firstPosition = false;
    duration = 0, position = 0;
    if (!player.TryOpen(file, 0, paused)) {
      Emit("open-failed " + player.LastErrMsg());
      Say("Cannot open: " + player.LastErrMsg());
      EndFile(tools::TFileEnd::kFailed);
    }
    bool streamsSet = false, seekDone = std::isnan(seekTo), stepsDone = steps < 0;
    while (fileEnd < 0) {
      CheckSynchronize(10);
      if (g_signal) {
        exitCode = 128 + g_signal;
        break;
      }
      if (!std::isnan(quitAfter) &&
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() >= quitAfter)
        EndFile(tools::TFileEnd::kQuit);
      if (!player.HasVideoState()) continue;
      if (!streamsSet) {
        streamsSet = true;
        if (audioStreamOpt->count()) player.SetAudioStreamIndex(audioStream);
        if (videoStreamOpt->count()) player.SetVideoStreamIndex(videoStream);
        if (subtitleStreamOpt->count()) player.SetSubtitleStreamIndex(subtitleStream);
      }
      if (!seekDone && firstPosition) {
        seekDone = true;
        player.Seek(std::int64_t(std::llrint(seekTo * 1000000)), TSeekFlags{}, true);
        Emit("seek-done position " + std::to_string(player.CurrentPTS()));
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
          Emit("step " + std::to_string(k + 1) + " position " + std::to_string(player.CurrentPTS()) +
                (player.Paused() ? " paused" : " playing"));
        }
      }
    }
    s = player.PlaybackStats();
    stopping = true;
    player.Stop(true);
    // Deliver what the stop queued (the final psStop) before going on.
    for (int k = 0; k < 20; k++) CheckSynchronize(5);
    stopping = false;
    if (exitCode >= 0) break;
    const auto how = tools::TFileEnd(fileEnd.load());
    if (how == tools::TFileEnd::kFailed) {
      anyFailed = true;
      // With --loop-playlist a list of files that all fail would go round for ever.
      if (++failuresInARow >= files.size()) break;
    } else {
      failuresInARow = 0;
    }
    if (how == tools::TFileEnd::kQuit) exitCode = 0;
    if (how == tools::TFileEnd::kEnded && loopsLeft != 0) {
      if (loopsLeft > 0) loopsLeft--;
      continue;
    }
    index = tools::NextFile(index, files.size(), how, loopPlaylist);
    loopsLeft = loopsPerFile;
  }
  if (exitCode < 0) exitCode = anyFailed ? 1 : 0;
  // The shell's prompt starts below the status line, which stays as it was last.
  if (statusShown) {
    std::lock_guard<std::mutex> guard(g_out_lock);
    std::fputc('\n', stdout);
  }
  if (stats) {
    char line[512];
    std::snprintf(line, sizeof(line),
                  "stats shown=%lld drops_early=%lld drops_late=%lld first_picture_ms=%.1f av_mean_ms=%.2f "
                  "av_max_ms=%.2f display=%dx%d open_ms=%.1f info_ms=%.1f components_ms=%.1f graph_ms=%.1f "
                  "first_packet_ms=%.1f first_decoded_ms=%.1f first_shown_ms=%.1f",
                  static_cast<long long>(s.Shown), static_cast<long long>(s.DropsEarly),
                  static_cast<long long>(s.DropsLate), s.FirstPictureMs, s.AVMeanMs, s.AVMaxMs, s.DisplayWidth,
                  s.DisplayHeight, s.OpenMs, s.InfoMs, s.ComponentsMs, s.GraphMs, s.FirstPacketMs,
                  s.FirstDecodedMs, s.FirstPictureMs);
    Print(line);
  }
  return exitCode;
}
