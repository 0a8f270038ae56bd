// vantor-play as a person uses it, on a private X server: its own window titled with the file name,
// keys sent to that window (with xdotool) pause, seek, step, mute, change the volume and quit, and a
// resized window shows the picture fitted again. The tool's event lines tell what happened.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "decoder/ff_decoder.h"
#include "loader/ff_loader.h"
#include "platform/bitmap.h"
#include "platform/environment.h"
#include "support/media.h"
#include "support/sound_measure.h"
#include "support/small_media.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace vantor {
namespace {

const std::string kPlay = std::string(VANTOR_BINARY_DIR) + "/tools/vantor-play";
const char kXdotool[] = "/usr/bin/xdotool";
constexpr int kDeadlineMs = 60000;
// The long clip: 200 seconds at 5 pictures a second with a key picture every second, so that
// seeks of 10 and 60 seconds land inside it, on a whole second.
constexpr int kFps = 5;
constexpr int kSeconds = 200;
constexpr std::int64_t kPicture = 1000000 / kFps;

class VantorPlayWindow : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(::access(kXdotool, X_OK), 0) << "xdotool is missing (bash scripts/setup.sh installs it)";
    xvfb_ = new test::XvfbServer();
    ASSERT_TRUE(xvfb_->Running()) << xvfb_->Error();
    // xdotool is run from this process.
    SetEnv("DISPLAY", xvfb_->Display());
    ASSERT_TRUE(FFLoader->Load(DecoderLibraries)) << FFLoader->LastErrMsg();
    dir_ = new test::TempDir();
    test::SmallMediaSpec spec;
    spec.format = "matroska";
    spec.width = 160;
    spec.height = 120;
    spec.fps = kFps;
    spec.frames = kFps * kSeconds;
    ASSERT_EQ(test::WriteSmallMedia(dir_->file(kLongName), spec), "");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    delete xvfb_;
    xvfb_ = nullptr;
  }

  static constexpr const char* kLongName = "a walk in the park.mkv";
  static std::string LongClip() { return dir_->file(kLongName); }

  // Starts the tool in window mode on the private server; sound goes nowhere. Under the asan preset
  // the tool is told what libX11 keeps until exit (lsan_window.supp).
  static std::unique_ptr<test::ChildProcess> Start(const std::vector<std::string>& args) {
    // The window of a tool that has just ended lingers until the server has seen it go; finding it
    // instead of the new one would send the keys nowhere.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    std::string out;
    while (test::RunProgram(kXdotool, {"search", "--name", "\\.mkv( \\(paused\\))?$"}, out) == 0 && !out.empty() &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<std::string> all;
    if (std::find(args.begin(), args.end(), "--audio-driver") == args.end()) all = {"--audio-driver", "dummy"};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<test::ChildProcess>(
        kPlay, all,
        std::vector<std::string>{"DISPLAY=" + xvfb_->Display(), "SDL_VIDEODRIVER=x11",
                                 "LSAN_OPTIONS=suppressions=" VANTOR_SOURCE_DIR "/tests/lsan_window.supp"});
  }

  // Reads event lines until one satisfies Want; keeps the last position seen.
  bool WaitFor(test::ChildProcess& play, const std::function<bool(const std::string&)>& Want,
               std::string* Seen = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    std::string line;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!play.ReadLine(line, 1000)) continue;
      log_ += line + "\n";
      if (line.rfind("position ", 0) == 0) position_ = std::stoll(line.substr(9));
      if (Want(line)) {
        if (Seen) *Seen = line;
        return true;
      }
    }
    return false;
  }
  bool WaitForLine(test::ChildProcess& play, const std::string& text) {
    return WaitFor(play, [&](const std::string& line) { return line == text; });
  }
  // Waits for a position inside [Low, High] (microseconds).
  bool WaitForPosition(test::ChildProcess& play, std::int64_t Low, std::int64_t High) {
    return WaitFor(play, [&](const std::string& line) {
      return line.rfind("position ", 0) == 0 && position_ >= Low && position_ <= High;
    });
  }

  // The window titled exactly Title, once it shows; 0 when none appeared in time.
  static std::string FindWindow(const std::string& TitleRegex) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string out;
      if (test::RunProgram(kXdotool, {"search", "--name", TitleRegex}, out) == 0 && !out.empty())
        return out.substr(0, out.find('\n'));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
  }

  static void Key(const std::string& Window, const std::string& Name) {
    std::string out;
    EXPECT_EQ(test::RunProgram(kXdotool, {"key", "--window", Window, Name}, out), 0) << Name;
  }
  // A quit key: the window may be gone before xdotool sends the key's release, which it then reports
  // as a failure; whether the tool quit is what the caller checks.
  static void QuitKey(const std::string& Window, const std::string& Name) {
    std::string out;
    test::RunProgram(kXdotool, {"key", "--window", Window, Name}, out);
  }
  // 's' into `window`: the line the tool prints for it (also kept in seen_), or "" when none came.
  std::string ScreenshotLine(const std::string& window, test::ChildProcess& play) {
    Key(window, "s");
    if (!WaitFor(play, [](const std::string& line) { return line.rfind("screenshot", 0) == 0; }, &seen_)) return "";
    return seen_;
  }

  std::string log_, seen_;
  std::int64_t position_ = -1;
  static test::XvfbServer* xvfb_;
  static test::TempDir* dir_;
};
test::XvfbServer* VantorPlayWindow::xvfb_ = nullptr;
test::TempDir* VantorPlayWindow::dir_ = nullptr;

TEST_F(VantorPlayWindow, KeysPauseSeekStepMuteAndQuit) {
  auto play = Start({LongClip()});
  ASSERT_TRUE(play->Started());
  ASSERT_TRUE(WaitFor(*play, [&](const std::string& line) { return line.rfind("position ", 0) == 0; })) << log_;
  const std::string window = FindWindow("^a walk in the park\\.mkv$");
  ASSERT_NE(window, "") << "no window titled with the file name";

  Key(window, "space");
  ASSERT_TRUE(WaitForLine(*play, "state psPause")) << log_;
  // The picture shown while paused: its time is what relative seeks start from.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::int64_t at = position_;
  ASSERT_GE(at, 0) << log_;

  // Seeks go to the key picture at or before their target (one a second); while paused, the
  // picture there is shown and reported.
  struct TSeekCase {
    const char* key;
    double seconds;
  } seeks[] = {{"Right", 10}, {"Up", 60}, {"Left", -10}, {"Down", -60}};
  for (const TSeekCase& c : seeks) {
    SCOPED_TRACE(c.key);
    const std::int64_t target = at + std::int64_t(c.seconds * 1000000);
    Key(window, c.key);
    ASSERT_TRUE(WaitForPosition(*play, target - 1000000, target)) << "from " << at << "\n" << log_;
    at = position_;
  }

  // '.' steps one picture on and stays paused; ',' one picture back, exactly; Shift+',' goes back to
  // the key picture before the one shown.
  Key(window, "period");
  ASSERT_TRUE(WaitForLine(*play, "state psStep")) << log_;
  ASSERT_TRUE(WaitForPosition(*play, at + kPicture / 2, at + 3 * kPicture / 2)) << "from " << at << "\n" << log_;
  at = position_;
  Key(window, "period");
  ASSERT_TRUE(WaitForPosition(*play, at + kPicture / 2, at + 3 * kPicture / 2)) << "from " << at << "\n" << log_;
  at = position_;
  Key(window, "comma");
  ASSERT_TRUE(WaitForPosition(*play, at - kPicture - 1000, at - kPicture + 1000)) << "from " << at << "\n" << log_;
  at = position_;

  // No key twice in a row: SDL takes a release followed at once by a press of the same key, both
  // stamped alike (as sent events are), for the key being held.
  Key(window, "m");
  EXPECT_TRUE(WaitForLine(*play, "mute on")) << log_;
  Key(window, "shift+comma");
  ASSERT_TRUE(WaitForPosition(*play, at - 1000000 - kPicture / 2, at - kPicture / 2)) << "from " << at << "\n" << log_;
  at = position_;
  Key(window, "9");
  EXPECT_TRUE(WaitForLine(*play, "volume 120")) << log_;
  Key(window, "m");
  EXPECT_TRUE(WaitForLine(*play, "mute off")) << log_;
  Key(window, "0");
  EXPECT_TRUE(WaitForLine(*play, "volume 128")) << log_;

  Key(window, "space");
  ASSERT_TRUE(WaitForLine(*play, "state psResume")) << log_;
  ASSERT_TRUE(WaitForPosition(*play, at, INT64_MAX)) << "playing on\n" << log_;

  QuitKey(window, "q");
  ASSERT_TRUE(WaitForLine(*play, "state psStop")) << log_;
  EXPECT_EQ(play->Wait(kDeadlineMs), 0);
}

// Shift+',' on a clip whose key pictures stand at irregular times (0, 1.000, 3.267, 7.267 s), opened
// paused at 5 s by key picture (--hr-seek no), where the key picture 3.267 s is shown: each press goes
// to the key picture before the one shown. The clocks of a media opened paused ran on, so the first
// press went from where the clock had got to instead of from the picture shown.
TEST_F(VantorPlayWindow, ShiftCommaGoesBackToTheKeyPictureBeforeTheOneShown) {
  const std::string file = test::MediaPath(test::kIrregularKeysWebm.name);
  auto play = Start({"--paused", "--hr-seek", "no", "--start", "5", file});
  ASSERT_TRUE(play->Started());
  ASSERT_TRUE(WaitForLine(*play, "state psPause")) << log_;
  ASSERT_TRUE(WaitForPosition(*play, 3267000, 3333000 - 1)) << "the key picture before 5 s is shown\n" << log_;
  const std::string window = FindWindow("^vp8_irregular_keys\\.webm( \\(paused\\))?$");
  ASSERT_NE(window, "") << "no window titled with the file name";
  // Time for a clock that should stand still to run on past the next key picture.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  for (const char* want : {"position 1000000", "position 0"}) {
    Key(window, "shift+comma");
    std::string seen;
    ASSERT_TRUE(WaitFor(*play, [](const std::string& line) { return line.rfind("position ", 0) == 0; }, &seen))
        << log_;
    EXPECT_EQ(seen, want) << log_;
  }
  QuitKey(window, "q");
  ASSERT_TRUE(WaitForLine(*play, "state psStop")) << log_;
  EXPECT_EQ(play->Wait(kDeadlineMs), 0);
}

// By default --start is exact: on the same clip the picture at 5 s is shown, not the key picture 3.267 s
// before it, and ',' steps back from there one picture at a time (15 a second).
TEST_F(VantorPlayWindow, StartIsExactAndCommaStepsBackOnePicture) {
  const std::string file = test::MediaPath(test::kIrregularKeysWebm.name);
  auto play = Start({"--paused", "--start", "5", file});
  ASSERT_TRUE(play->Started());
  ASSERT_TRUE(WaitForLine(*play, "state psPause")) << log_;
  ASSERT_TRUE(WaitForPosition(*play, 5000000, 5000000)) << "the picture at 5 s is shown\n" << log_;
  const std::string window = FindWindow("^vp8_irregular_keys\\.webm( \\(paused\\))?$");
  ASSERT_NE(window, "") << "no window titled with the file name";
  // Pictures 74, 73 (their times rounded to the millisecond by WebM); the second press goes through
  // the key picture at 3.267 s, the first one before.
  const std::int64_t want[] = {4933000, 4867000};
  for (std::int64_t w : want) {
    Key(window, "comma");
    ASSERT_TRUE(WaitForPosition(*play, w - 1000, w + 1000)) << "want " << w << "\n" << log_;
    Key(window, "m");
    ASSERT_TRUE(WaitFor(*play, [](const std::string& line) { return line.rfind("mute ", 0) == 0; })) << log_;
  }
  QuitKey(window, "q");
  ASSERT_TRUE(WaitForLine(*play, "state psStop")) << log_;
  EXPECT_EQ(play->Wait(kDeadlineMs), 0);
}

// Either quit key ends the tool with status 0 long before the clip's end.
TEST_F(VantorPlayWindow, QuitKeysEndTheTool) {
  for (const char* key : {"q", "Escape"}) {
    SCOPED_TRACE(key);
    auto play = Start({"--paused", LongClip()});
    ASSERT_TRUE(play->Started());
    ASSERT_TRUE(WaitForLine(*play, "state psPause")) << log_;
    const std::string window = FindWindow("^a walk in the park\\.mkv( \\(paused\\))?$");
    ASSERT_NE(window, "");
    QuitKey(window, key);
    EXPECT_TRUE(WaitForLine(*play, "state psStop")) << log_;
    EXPECT_EQ(play->Wait(kDeadlineMs), 0);
  }
}

// SIGINT and SIGTERM end the tool, playing in its window, with the status its help gives: the
// playback is stopped first. SDL's own handlers would only have stopped the media.
TEST_F(VantorPlayWindow, SigintAndSigtermEndTheToolWithTheirStatus) {
  const struct {
    int sig;
    int status;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig);
    auto play = Start({LongClip()});
    ASSERT_TRUE(play->Started());
    ASSERT_TRUE(WaitForLine(*play, "state psPlay")) << log_;
    ASSERT_TRUE(WaitForPosition(*play, kPicture, kSeconds * 1000000LL)) << log_;
    play->Signal(c.sig);
    EXPECT_TRUE(WaitForLine(*play, "state psStop")) << log_;
    EXPECT_EQ(play->Wait(kDeadlineMs), c.status);
  }
}

// A window made wider than the picture shows it letter-boxed in the middle at the window's height.
TEST_F(VantorPlayWindow, ResizedWindowShowsThePictureFitted) {
  const test::MediaFacts& m = test::kH264Mkv;  // 320x240, square pixels
  auto play = Start({"--paused", test::MediaPath(m.name)});
  ASSERT_TRUE(play->Started());
  ASSERT_TRUE(WaitForLine(*play, "state psPause")) << log_;
  const std::string window = FindWindow(std::string("^") + "h264_bframes\\.mkv( \\(paused\\))?$");
  ASSERT_NE(window, "");
  std::string out;
  ASSERT_EQ(test::RunProgram(kXdotool, {"windowsize", window, "800", "300"}, out), 0);

  // 300 high at 4:3 is 400 wide: columns 200..599, black on both sides.
  test::TempDir shots;
  const std::string ppm = shots.file("window.ppm");
  auto fitted = [&](std::string& why) {
    int w = 0, h = 0;
    std::vector<unsigned char> px;
    std::string ignored;
    if (test::RunProgram("/usr/bin/import", {"-window", window, "-depth", "8", ppm}, ignored) != 0 ||
        !test::ReadPPM(ppm, w, h, px)) {
      why = "no capture";
      return false;
    }
    if (w != 800 || h != 300) {
      why = "window " + std::to_string(w) + "x" + std::to_string(h);
      return false;
    }
    auto lit = [&](int x, int y) {
      const unsigned char* p = &px[(std::size_t(y) * w + x) * 3];
      return p[0] + p[1] + p[2] > 60;
    };
    for (int y : {60, 150, 290})
      for (int x = 0; x < w; x += 5) {
        const bool inside = x >= 204 && x <= 595, outside = x <= 195 || x >= 604;
        if ((inside && !lit(x, y)) || (outside && lit(x, y))) {
          why = "pixel " + std::to_string(x) + "," + std::to_string(y) + (inside ? " is dark" : " is lit");
          return false;
        }
      }
    return true;
  };
  std::string why;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
  bool ok = false;
  while (!(ok = fitted(why)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(ok) << why;
  QuitKey(window, "q");
  EXPECT_EQ(play->Wait(kDeadlineMs), 0) << log_;
}

// ---- several files, loops, volume in percent, stream switches

// Every file argument plays in turn: one that cannot be opened is reported and skipped, the next
// follows the end of a file, '>' and Enter move on; the window takes each file's name.
// A failed file makes the status 1 once the others have played.
TEST_F(VantorPlayWindow, FilesPlayInTurnAndKeysMoveOnAndBack) {
  const std::string shortClip = test::MediaPath(test::kTaggedMkv.name);  // 4 s, 320x240
  const std::string longClip = LongClip();                                // 200 s, 160x120
  auto play = Start({test::MediaPath("not_media.mp4"), shortClip, longClip, shortClip});
  ASSERT_TRUE(play->Started());
  auto opened = [&](int width) {
    return WaitFor(*play, [&](const std::string& line) {
      return line.rfind("file-open ", 0) == 0 &&
             line.find(" width=" + std::to_string(width) + " ") != std::string::npos;
    });
  };
  ASSERT_TRUE(WaitFor(*play, [](const std::string& line) { return line.rfind("open-failed ", 0) == 0; })) << log_;
  ASSERT_TRUE(opened(320)) << log_;
  ASSERT_NE(FindWindow("^tagged\\.mkv$"), "") << "the second file's window";
  // The short clip plays to its end, then the long one opens.
  ASSERT_TRUE(WaitForLine(*play, "state psEnd")) << log_;
  ASSERT_TRUE(opened(160)) << log_;
  std::string window = FindWindow("^a walk in the park\\.mkv$");
  ASSERT_NE(window, "") << "the window titled with the third file's name";
  // '>' (Shift+'.') moves on to the last file, Enter past it: the tool ends. The window is made again
  // for the next file, maybe before a key's release is sent.
  ASSERT_TRUE(WaitFor(*play, [](const std::string& line) { return line.rfind("position ", 0) == 0; })) << log_;
  QuitKey(window, "shift+period");
  ASSERT_TRUE(opened(320)) << log_;
  ASSERT_TRUE(WaitFor(*play, [](const std::string& line) { return line.rfind("position ", 0) == 0; })) << log_;
  window = FindWindow("^tagged\\.mkv$");
  ASSERT_NE(window, "");
  QuitKey(window, "Return");
  EXPECT_TRUE(WaitForLine(*play, "state psStop")) << log_;
  EXPECT_EQ(play->Wait(kDeadlineMs), 1) << log_;
}
// --loop-file plays a file again N more times (for ever: inf or the bare flag), each time from its
// start; --loop-playlist starts the list again. The endless cases are ended by SIGTERM once a file
// has opened more often than a single pass would open it.
TEST_F(VantorPlayWindow, LoopFileAndLoopPlaylistPlayAgain) {
  const std::string clip = test::MediaPath("mono_8k.wav");  // 2 s of sound
  const struct {
    std::vector<std::string> args;
    int opens;   // file-open lines to wait for
    int status;  // -1: still playing then, ended by SIGTERM
  } cases[] = {
    {{"--loop-file=2", clip}, 3, 0},
    {{"--loop-file=0", clip, clip}, 2, 0},
    {{"--loop-file", clip}, 4, -1},
    {{"--loop-file=inf", clip}, 4, -1},
    {{"--loop-playlist", clip, clip}, 3, -1},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += " " + a;
    SCOPED_TRACE(joined);
    std::vector<std::string> args = {"--headless"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto play = Start(args);
    ASSERT_TRUE(play->Started());
    int opens = 0, ends = 0;
    ASSERT_TRUE(WaitFor(*play, [&](const std::string& line) {
      if (line == "state psEnd") ends++;
      return line.rfind("file-open ", 0) == 0 && ++opens == c.opens;
    })) << log_;
    if (c.status >= 0) {
      // No further open: the tool ends after this play.
      EXPECT_TRUE(WaitForLine(*play, "state psEnd")) << log_;
      std::string line;
      while (play->ReadLine(line, 5000)) EXPECT_NE(line.rfind("file-open ", 0), 0u) << line;
      EXPECT_EQ(play->Wait(kDeadlineMs), c.status) << log_;
    } else {
      EXPECT_EQ(ends, c.opens - 1) << "each play again follows an end\n" << log_;
      play->Signal(SIGTERM);
      EXPECT_EQ(play->Wait(kDeadlineMs), 143) << log_;
    }
    log_.clear();
  }
}

// --volume counts in percent, as people do: the component's 0..128 is what the volume keys' event
// lines give, 8 a press.
TEST_F(VantorPlayWindow, VolumeIsInPercent) {
  const struct {
    const char* volume;
    const char* key;
    const char* want;
  } cases[] = {{"50", "0", "volume 72"}, {"100", "9", "volume 120"}, {"0", "0", "volume 8"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.volume);
    auto play = Start({"--paused", "--volume", c.volume, LongClip()});
    ASSERT_TRUE(play->Started());
    ASSERT_TRUE(WaitForLine(*play, "state psPause")) << log_;
    const std::string window = FindWindow("^a walk in the park\\.mkv( \\(paused\\))?$");
    ASSERT_NE(window, "");
    Key(window, c.key);
    EXPECT_TRUE(WaitFor(*play, [](const std::string& line) { return line.rfind("volume ", 0) == 0; }, &seen_))
        << log_;
    EXPECT_EQ(seen_, c.want);
    QuitKey(window, "q");
    EXPECT_EQ(play->Wait(kDeadlineMs), 0) << log_;
  }
}

// '#' goes to the next sound stream, round, and '_' to the next video stream (here the only one): the
// event lines give the index the player reads back. tagged.mkv: video 0, sound 1 and 2.
TEST_F(VantorPlayWindow, NumberSignAndUnderscoreCycleTheStreams) {
  auto play = Start({"--paused", test::MediaPath(test::kTaggedMkv.name)});
  ASSERT_TRUE(play->Started());
  ASSERT_TRUE(WaitForLine(*play, "state psPause")) << log_;
  const std::string window = FindWindow("^tagged\\.mkv( \\(paused\\))?$");
  ASSERT_NE(window, "");
  // No key twice in a row (see above): the keys alternate.
  const struct {
    const char* key;
    const char* want;
  } presses[] = {{"shift+3", "audio 2"}, {"shift+minus", "video 0"}, {"shift+3", "audio 1"}};
  for (const auto& p : presses) {
    SCOPED_TRACE(p.key);
    Key(window, p.key);
    ASSERT_TRUE(WaitFor(*play, [](const std::string& line) {
      return line.rfind("audio ", 0) == 0 || line.rfind("video ", 0) == 0;
    }, &seen_)) << log_;
    EXPECT_EQ(seen_, p.want);
  }
  QuitKey(window, "q");
  EXPECT_EQ(play->Wait(kDeadlineMs), 0) << log_;
}
// The picture of `file` at `at` microseconds (its first picture for a negative `at`), decoded as the
// decoder component gives it.
bool DecodedPicture(const std::string& file, std::int64_t at, TBitmap& bmp) {
  TFFDecoder d;
  if (!d.LoadAVLib("") || !d.LoadFile(file)) return false;
  return (at < 0 ? d.Decode() : d.SeekExact(at)) && d.CopyToBitmap(&bmp);
}

// 's' writes the picture shown as a PNG named after the file and the picture's time. Decoded again,
// it is the clip's picture at that time (the same conversion: equal here, 5 a byte from the next one).
TEST_F(VantorPlayWindow, SWritesThePictureShownAsPNG) {
  test::TempDir shots;
  auto play = Start({"--paused", "--start", "3", "--screenshot-dir", shots.path(), LongClip()});
  ASSERT_TRUE(play->Started());
  ASSERT_TRUE(WaitForLine(*play, "state psPause")) << log_;
  ASSERT_TRUE(WaitForPosition(*play, 3000000, 3000000)) << log_;
  const std::string window = FindWindow("^a walk in the park\\.mkv( \\(paused\\))?$");
  ASSERT_NE(window, "");
  const std::string png = shots.file("a walk in the park_00-00-03.000.png");
  ASSERT_EQ(ScreenshotLine(window, *play), "screenshot " + png) << log_;
  QuitKey(window, "q");
  EXPECT_EQ(play->Wait(kDeadlineMs), 0) << log_;

  TBitmap written, want;
  ASSERT_TRUE(DecodedPicture(png, -1, written)) << png;
  ASSERT_TRUE(DecodedPicture(LongClip(), 3000000, want));
  ASSERT_EQ(written.Width(), want.Width());
  ASSERT_EQ(written.Height(), want.Height());
  ASSERT_EQ(written.PixelFormat(), want.PixelFormat());
  const int bytes = std::min(written.RowStride() < 0 ? -written.RowStride() : written.RowStride(),
                             want.RowStride() < 0 ? -want.RowStride() : want.RowStride());
  long long diff = 0, count = 0;
  for (int y = 0; y < want.Height(); y++)
    for (int x = 0; x < bytes; x++) {
      diff += std::abs(int(written.ScanLine(y)[x]) - int(want.ScanLine(y)[x]));
      count++;
    }
  EXPECT_LT(double(diff) / count, 1.0) << "mean difference per byte (the next picture's: above 5)";
}

// ---- the window's title and full screen, the previous file, the terminal, the on-screen display

// A window's size as the X server has it; false when it cannot be read.
bool WindowSize(const std::string& window, int& w, int& h) {
  std::string out;
  if (test::RunProgram(kXdotool, {"getwindowgeometry", "--shell", window}, out) != 0) return false;
  const auto value = [&](const std::string& name) {
    const auto at = out.find(name + "=");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + name.size() + 1);
  };
  w = value("WIDTH"), h = value("HEIGHT");
  return w > 0 && h > 0;
}

// Waits until the window has the size w x h.
bool WaitForWindowSize(const std::string& window, int w, int h, std::string& seen) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
  do {
    int ww = 0, wh = 0;
    if (WindowSize(window, ww, wh)) {
      seen = std::to_string(ww) + "x" + std::to_string(wh);
      if (ww == w && wh == h) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// The window's title says "(paused)" while the picture stands still, and only then.
TEST_F(VantorPlayWindow, TitleSaysWhenPaused) {
  auto play = Start({LongClip()});
  ASSERT_TRUE(play->Started());
  ASSERT_TRUE(WaitFor(*play, [](const std::string& line) { return line.rfind("position ", 0) == 0; })) << log_;
  const std::string window = FindWindow("^a walk in the park\\.mkv$");
  ASSERT_NE(window, "");
  Key(window, "space");
  ASSERT_TRUE(WaitForLine(*play, "state psPause")) << log_;
  EXPECT_EQ(FindWindow("^a walk in the park\\.mkv \\(paused\\)$"), window);
  Key(window, "space");
  ASSERT_TRUE(WaitForLine(*play, "state psResume")) << log_;
  EXPECT_EQ(FindWindow("^a walk in the park\\.mkv$"), window);
  QuitKey(window, "q");
  EXPECT_EQ(play->Wait(kDeadlineMs), 0) << log_;
}

// 'f' and a double click make the window the screen's size and back; Esc in full screen leaves it
// (the tool plays on), and a second Esc quits.
TEST_F(VantorPlayWindow, FullScreenByKeyAndDoubleClick) {
  std::string out;
  ASSERT_EQ(test::RunProgram(kXdotool, {"getdisplaygeometry"}, out), 0);
  int screenW = 0, screenH = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "%d %d", &screenW, &screenH), 2) << out;
  const test::MediaFacts& m = test::kH264Mkv;  // 320x240
  const std::function<void(const std::string&)> doubleClick = [](const std::string& window) {
    std::string ignored;
    EXPECT_EQ(test::RunProgram(kXdotool, {"mousemove", "--window", window, "40", "40"}, ignored), 0);
    EXPECT_EQ(test::RunProgram(kXdotool, {"click", "--repeat", "2", "--delay", "100", "1"}, ignored), 0);
  };
  const struct {
    const char* name;
    std::function<void(const std::string&)> on, off;
  } ways[] = {
    {"f", [](const std::string& w) { Key(w, "f"); }, [](const std::string& w) { Key(w, "f"); }},
    {"double click", doubleClick, doubleClick},
    {"f, then Escape", [](const std::string& w) { Key(w, "f"); }, [](const std::string& w) { Key(w, "Escape"); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    auto play = Start({"--paused", test::MediaPath(m.name)});
    ASSERT_TRUE(play->Started());
    ASSERT_TRUE(WaitForLine(*play, "state psPause")) << log_;
    const std::string window = FindWindow("^h264_bframes\\.mkv");
    ASSERT_NE(window, "");
    std::string seen;
    ASSERT_TRUE(WaitForWindowSize(window, m.video.width, m.video.height, seen)) << seen;
    way.on(window);
    ASSERT_TRUE(WaitForLine(*play, "fullscreen on")) << log_;
    EXPECT_TRUE(WaitForWindowSize(window, screenW, screenH, seen)) << seen;
    way.off(window);
    ASSERT_TRUE(WaitForLine(*play, "fullscreen off")) << log_;
    EXPECT_TRUE(WaitForWindowSize(window, m.video.width, m.video.height, seen)) << seen;
    QuitKey(window, "Escape");
    EXPECT_TRUE(WaitForLine(*play, "state psStop")) << log_;
    EXPECT_EQ(play->Wait(kDeadlineMs), 0) << log_;
    log_.clear();
  }
}

// --fs opens in full screen; 'f' then gives the window the picture's size, and 'f' again the screen.
TEST_F(VantorPlayWindow, FsStartsInFullScreen) {
  std::string out;
  ASSERT_EQ(test::RunProgram(kXdotool, {"getdisplaygeometry"}, out), 0);
  int screenW = 0, screenH = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "%d %d", &screenW, &screenH), 2) << out;
  const test::MediaFacts& m = test::kH264Mkv;
  auto play = Start({"--fs", "--paused", test::MediaPath(m.name)});
  ASSERT_TRUE(play->Started());
  ASSERT_TRUE(WaitForLine(*play, "state psPause")) << log_;
  const std::string window = FindWindow("^h264_bframes\\.mkv");
  ASSERT_NE(window, "");
  std::string seen;
  EXPECT_TRUE(WaitForWindowSize(window, screenW, screenH, seen)) << seen;
  Key(window, "f");
  ASSERT_TRUE(WaitForLine(*play, "fullscreen off")) << log_;
  EXPECT_TRUE(WaitForWindowSize(window, m.video.width, m.video.height, seen)) << seen;
  Key(window, "space");
  Key(window, "f");
  ASSERT_TRUE(WaitForLine(*play, "fullscreen on")) << log_;
  EXPECT_TRUE(WaitForWindowSize(window, screenW, screenH, seen)) << seen;
  QuitKey(window, "q");
  EXPECT_EQ(play->Wait(kDeadlineMs), 0) << log_;
}

// '<' (its own key on the X keyboard map, not Shift+',') goes back to the file before.
TEST_F(VantorPlayWindow, LessGoesBackToThePreviousFile) {
  const std::string shortClip = test::MediaPath(test::kTaggedMkv.name);  // 320x240
  auto play = Start({shortClip, LongClip()});
  ASSERT_TRUE(play->Started());
  auto opened = [&](int width) {
    return WaitFor(*play, [&](const std::string& line) {
      return line.rfind("file-open ", 0) == 0 && line.find(" width=" + std::to_string(width) + " ") != std::string::npos;
    });
  };
  ASSERT_TRUE(opened(320)) << log_;
  ASSERT_TRUE(WaitFor(*play, [](const std::string& line) { return line.rfind("position ", 0) == 0; })) << log_;
  QuitKey(FindWindow("^tagged\\.mkv$"), "shift+period");
  ASSERT_TRUE(opened(160)) << log_;
  ASSERT_TRUE(WaitFor(*play, [](const std::string& line) { return line.rfind("position ", 0) == 0; })) << log_;
  // xdotool would type "less" as Shift+',' (the first key that has it); the key of its own is the one
  // beside the left Shift of 102-key keyboards, keycode 94 on the server's keyboard map.
  QuitKey(FindWindow("^a walk in the park\\.mkv$"), "94");
  ASSERT_TRUE(opened(320)) << "back to the first file\n" << log_;
  ASSERT_TRUE(WaitFor(*play, [](const std::string& line) { return line.rfind("position ", 0) == 0; })) << log_;
  QuitKey(FindWindow("^tagged\\.mkv$"), "q");
  EXPECT_EQ(play->Wait(kDeadlineMs), 0) << log_;
}

// On a terminal the tool writes a status line rewritten in place and no event lines; --events
// brings the event lines back (and no status line). The terminal is script(1)'s.
TEST_F(VantorPlayWindow, TerminalGetsAStatusLineAndEventsOnlyWhenAsked) {
  const struct {
    bool events;
  } cases[] = {{false}, {true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.events ? "--events" : "status line");
    std::string command = kPlay + " --headless --quit-after 1.5 --volume 50 " + (c.events ? "--events " : "") + "'" +
                          test::MediaPath(test::kH264Mkv.name) + "'";
    auto play = std::make_unique<test::ChildProcess>(
        "/usr/bin/script", std::vector<std::string>{"-qfec", command, "/dev/null"},
        std::vector<std::string>{"LSAN_OPTIONS=suppressions=" VANTOR_SOURCE_DIR "/tests/lsan_window.supp"});
    ASSERT_TRUE(play->Started());
    std::string all, line;
    while (play->ReadLine(line, kDeadlineMs)) all += line + "\n";
    EXPECT_EQ(play->Wait(kDeadlineMs), 0) << all;
    if (c.events) {
      EXPECT_NE(all.find("file-open duration_us=4000000 width=320 height=240"), std::string::npos) << all;
      EXPECT_NE(all.find("\nposition "), std::string::npos) << all;
      EXPECT_EQ(all.find("AV: "), std::string::npos) << all;
    } else {
      EXPECT_EQ(all.find("position "), std::string::npos) << all;
      EXPECT_EQ(all.find("state ps"), std::string::npos) << all;
      EXPECT_NE(all.find("Playing: " + test::MediaPath(test::kH264Mkv.name)), std::string::npos) << all;
      // Rewritten in place: a carriage return and an erase to the end of the line before each.
      EXPECT_NE(all.find("\rAV: 00:00:00 / 00:00:04 (0%) Volume: 50%\033[K"), std::string::npos) << all;
      EXPECT_NE(all.find("\rAV: 00:00:01 / 00:00:04 (2"), std::string::npos) << all;
    }
  }
}
}  // namespace
}  // namespace vantor

namespace vantor {
namespace {

// The window's picture as RGB bytes; false when it could not be captured.
bool CaptureWindow(const std::string& window, const std::string& ppm, std::vector<unsigned char>& px) {
  std::string ignored;
  int w = 0, h = 0;
  return test::RunProgram("/usr/bin/import", {"-window", window, "-depth", "8", ppm}, ignored) == 0 &&
         test::ReadPPM(ppm, w, h, px);
}

// Pixels of two captures of the same size that differ by more than a rounding (-1: sizes differ).
int DifferentPixels(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  if (a.size() != b.size()) return -1;
  int n = 0;
  for (std::size_t i = 0; i + 2 < a.size(); i += 3)
    if (std::abs(a[i] - b[i]) + std::abs(a[i + 1] - b[i + 1]) + std::abs(a[i + 2] - b[i + 2]) > 24) n++;
  return n;
}

// Moves the pointer to the screen's bottom right corner, off the window: its moves over the window
// show the time.
void PointerAway() {
  std::string out;
  int w = 0, h = 0;
  if (test::RunProgram(kXdotool, {"getdisplaygeometry"}, out) == 0 && std::sscanf(out.c_str(), "%d %d", &w, &h) == 2)
    test::RunProgram(kXdotool, {"mousemove", std::to_string(w - 1), std::to_string(h - 1)}, out);
}

// The paused window's picture once two captures in a row agree.
bool SteadyPicture(const std::string& window, const std::string& ppm, std::vector<unsigned char>& picture) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
  std::vector<unsigned char> last;
  while (std::chrono::steady_clock::now() < deadline) {
    if (CaptureWindow(window, ppm, picture) && DifferentPixels(last, picture) == 0) return true;
    last = picture;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  return false;
}

// Waits until the window shows more than the picture (`shown`), or the picture alone again; the count
// of differing pixels last seen goes to `differing`.
bool WaitForDisplay(const std::string& window, const std::string& ppm, const std::vector<unsigned char>& picture,
                    bool shown, int& differing) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
  std::vector<unsigned char> now;
  while (std::chrono::steady_clock::now() < deadline) {
    if (CaptureWindow(window, ppm, now)) {
      differing = DifferentPixels(picture, now);
      if (shown ? differing > 50 : differing == 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The on-screen display appears over the paused picture on a key (the time on 'o', the volume on '0',
// mute on 'm') and is gone a second or so later: the window shows the picture alone again.
TEST_F(VantorPlayWindow, OnScreenDisplayShowsOnKeysAndGoesAgain) {
  PointerAway();
  const test::MediaFacts& m = test::kH264Mkv;  // 320x240
  test::TempDir shots;
  auto play = Start({"--paused", test::MediaPath(m.name)});
  ASSERT_TRUE(play->Started());
  ASSERT_TRUE(WaitForLine(*play, "state psPause")) << log_;
  const std::string window = FindWindow("^h264_bframes\\.mkv");
  ASSERT_NE(window, "");
  const std::string ppm = shots.file("window.ppm");
  std::vector<unsigned char> picture;
  ASSERT_TRUE(SteadyPicture(window, ppm, picture));
  const struct {
    const char* key;
    const char* line;  // the key's event line, if it has one
  } keys[] = {{"o", nullptr}, {"0", "volume 128"}, {"m", "mute on"}};
  for (const auto& k : keys) {
    SCOPED_TRACE(k.key);
    Key(window, k.key);
    if (k.line) {
      EXPECT_TRUE(WaitForLine(*play, k.line)) << log_;
    }
    int differing = 0;
    EXPECT_TRUE(WaitForDisplay(window, ppm, picture, true, differing)) << "no display: " << differing;
    EXPECT_TRUE(WaitForDisplay(window, ppm, picture, false, differing)) << "the display stayed: " << differing;
  }
  // A move of the mouse over the picture shows the time too.
  {
    SCOPED_TRACE("mouse move");
    std::string ignored;
    EXPECT_EQ(test::RunProgram(kXdotool, {"mousemove", "--window", window, "100", "100"}, ignored), 0);
    EXPECT_EQ(test::RunProgram(kXdotool, {"mousemove", "--window", window, "120", "110"}, ignored), 0);
    int differing = 0;
    EXPECT_TRUE(WaitForDisplay(window, ppm, picture, true, differing)) << "no display: " << differing;
    EXPECT_TRUE(WaitForDisplay(window, ppm, picture, false, differing)) << "the display stayed: " << differing;
  }
  QuitKey(window, "q");
  EXPECT_EQ(play->Wait(kDeadlineMs), 0) << log_;
}

// --osd-level 0 draws nothing, and level 1 no time on a pause; yet the messages show at level 1.
// (What stays away is checked over the second the display would last, with the event line seen.)
TEST_F(VantorPlayWindow, OsdLevelChoosesWhatIsShown) {
  PointerAway();
  const test::MediaFacts& m = test::kH264Mkv;
  const struct {
    const char* level;
    const char* key;
    const char* line;
    bool shown;
  } cases[] = {{"0", "o", nullptr, false}, {"0", "0", "volume 128", false}, {"1", "0", "volume 128", true},
               {"1", "o", nullptr, true}, {"1", "Left", nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("level ") + c.level + ", key " + c.key);
    test::TempDir shots;
    auto play = Start({"--paused", "--osd-level", c.level, test::MediaPath(m.name)});
    ASSERT_TRUE(play->Started());
    ASSERT_TRUE(WaitForLine(*play, "state psPause")) << log_;
    const std::string window = FindWindow("^h264_bframes\\.mkv");
    ASSERT_NE(window, "");
    const std::string ppm = shots.file("window.ppm");
    std::vector<unsigned char> picture;
    ASSERT_TRUE(SteadyPicture(window, ppm, picture));
    Key(window, c.key);
    if (c.line) {
      ASSERT_TRUE(WaitForLine(*play, c.line)) << log_;
    }
    int differing = 0;
    if (c.shown) {
      EXPECT_TRUE(WaitForDisplay(window, ppm, picture, true, differing)) << differing;
    } else {
      std::vector<unsigned char> now;
      for (int k = 0; k < 8; k++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ASSERT_TRUE(CaptureWindow(window, ppm, now));
        EXPECT_EQ(DifferentPixels(picture, now), 0) << "capture " << k;
      }
    }
    QuitKey(window, "q");
    EXPECT_EQ(play->Wait(kDeadlineMs), 0) << log_;
    log_.clear();
  }
}

// 's' while the display shows writes the picture alone: the display is drawn for the screen and
// taken out again before a capture can see it.
TEST_F(VantorPlayWindow, ScreenshotLeavesTheOnScreenDisplayOut) {
  PointerAway();
  test::TempDir shots;
  auto play = Start({"--paused", "--start", "3", "--screenshot-dir", shots.path(), LongClip()});
  ASSERT_TRUE(play->Started());
  ASSERT_TRUE(WaitForPosition(*play, 3000000, 3000000)) << log_;
  const std::string window = FindWindow("^a walk in the park\\.mkv");
  ASSERT_NE(window, "");
  const std::string ppm = shots.file("window.ppm");
  std::vector<unsigned char> picture;
  ASSERT_TRUE(SteadyPicture(window, ppm, picture));
  Key(window, "o");
  int differing = 0;
  ASSERT_TRUE(WaitForDisplay(window, ppm, picture, true, differing)) << differing;
  const std::string png = shots.file("a walk in the park_00-00-03.000.png");
  ASSERT_EQ(ScreenshotLine(window, *play), "screenshot " + png) << log_;
  QuitKey(window, "q");
  EXPECT_EQ(play->Wait(kDeadlineMs), 0) << log_;

  TBitmap written, want;
  ASSERT_TRUE(DecodedPicture(png, -1, written)) << png;
  ASSERT_TRUE(DecodedPicture(LongClip(), 3000000, want));
  ASSERT_EQ(written.Width(), want.Width());
  ASSERT_EQ(written.Height(), want.Height());
  ASSERT_EQ(written.PixelFormat(), want.PixelFormat());
  const int bytes = std::min(std::abs(written.RowStride()), std::abs(want.RowStride()));
  // Pixels the text or the bar would have changed: any byte far from the decoded picture's.
  int far = 0;
  for (int y = 0; y < want.Height(); y++)
    for (int x = 0; x < bytes; x++) far += std::abs(int(written.ScanLine(y)[x]) - int(want.ScanLine(y)[x])) > 40;
  EXPECT_EQ(far, 0) << "bytes far from the picture's";
}

}  // namespace
}  // namespace vantor

namespace vantor {
namespace {

// '#' while playing switches the sound heard to the second stream: what the disk driver writes after
// the switch (it starts its file again when the device opens again) is that stream's tone, at its
// rate. tagged.mkv is short: by the time of the switch the demultiplexer had read it to its end, so
// the new stream got no packets and the device played silence to the end.
TEST_F(VantorPlayWindow, NumberSignSwitchesTheSoundHeard) {
  const test::MediaFacts& m = test::kTaggedMkv;
  const test::SoundFacts& second = test::kTaggedMkvSecondSound;
  test::TempDir dir;
  const std::string raw = dir.file("sound.raw");
  auto play = Start({"--audio-driver", "disk", "--audio-out", raw, test::MediaPath(m.name)});
  ASSERT_TRUE(play->Started());
  ASSERT_TRUE(WaitForPosition(*play, 1000000, 3000000)) << log_;
  const std::string window = FindWindow("^tagged\\.mkv$");
  ASSERT_NE(window, "");
  Key(window, "shift+3");
  ASSERT_TRUE(WaitForLine(*play, "audio 2")) << log_;
  EXPECT_TRUE(WaitForLine(*play, "state psEnd")) << log_;
  EXPECT_EQ(play->Wait(kDeadlineMs), 0) << log_;
  const std::vector<std::int16_t> heard = test::Sounding(test::ReadRawSamples(raw), second.channels);
  // At least a tenth of a second of it.
  ASSERT_GT(heard.size(), std::size_t(second.sample_rate / 10)) << "silence after the switch";
  EXPECT_NEAR(test::ZeroCrossingFrequency(heard, second.channels, 0, second.sample_rate), test::kTaggedMkvSecondSine,
              20.0);
}

}  // namespace
}  // namespace vantor

namespace vantor {
namespace {

// Opened paused with the mouse over the window (its moves now reach the tool), the first picture
// stays: one psPause and no picture after it. The video thread counted the pictures it decoded during
// the open's pause up from wherever it stood, so an increment just after the first display had ended
// that pause started it again: another psPause and the next picture, over and over.
TEST_F(VantorPlayWindow, OpenedPausedStaysOnTheFirstPictureWithTheMouseOverIt) {
  std::string ignored;
  for (int round = 0; round < 6; round++) {
    SCOPED_TRACE(round);
    // The window opens at the screen's top left, under the pointer.
    ASSERT_EQ(test::RunProgram(kXdotool, {"mousemove", "40", "40"}, ignored), 0);
    auto play = Start({"--paused", test::MediaPath(test::kTaggedMkv.name)});
    ASSERT_TRUE(play->Started());
    ASSERT_TRUE(WaitForLine(*play, "state psPause")) << log_;
    const std::string window = FindWindow("^tagged\\.mkv");
    ASSERT_NE(window, "");
    // Moves over the picture while it stands.
    for (int k = 0; k < 5; k++) {
      EXPECT_EQ(test::RunProgram(kXdotool, {"mousemove", "--window", window, std::to_string(50 + 10 * k), "60"}, ignored), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string line;
    while (play->ReadLine(line, 1000)) {
      log_ += line + "\n";
      EXPECT_NE(line, "state psPause") << log_;
      if (line.rfind("position ", 0) == 0) {
        EXPECT_EQ(line, "position 0") << log_;
      }
    }
    QuitKey(window, "q");
    EXPECT_EQ(play->Wait(kDeadlineMs), 0) << log_;
    log_.clear();
  }
}

}  // namespace
}  // namespace vantor

namespace vantor {
namespace {

// --osd-level 3 shows the time without a key and keeps it: the paused window differs from the same
// picture at level 0, and still does after longer than the display of a key would last.
TEST_F(VantorPlayWindow, OsdLevelThreeKeepsTheTime) {
  const test::MediaFacts& m = test::kH264Mkv;
  test::TempDir shots;
  const std::string ppm = shots.file("window.ppm");
  std::vector<unsigned char> pictures[2];
  const char* levels[] = {"0", "3"};
  for (int k = 0; k < 2; k++) {
    SCOPED_TRACE(levels[k]);
    auto play = Start({"--paused", "--osd-level", levels[k], test::MediaPath(m.name)});
    ASSERT_TRUE(play->Started());
    ASSERT_TRUE(WaitForLine(*play, "state psPause")) << log_;
    const std::string window = FindWindow("^h264_bframes\\.mkv");
    ASSERT_NE(window, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(SteadyPicture(window, ppm, pictures[k]));
    QuitKey(window, "q");
    EXPECT_EQ(play->Wait(kDeadlineMs), 0) << log_;
    log_.clear();
  }
  EXPECT_GT(DifferentPixels(pictures[0], pictures[1]), 50);
}

}  // namespace
}  // namespace vantor
