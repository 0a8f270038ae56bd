// vantor-play's text subtitles: the subtitle file it picks up beside the clip (or is given), and in
// its window on a private X server the text drawn inside the event, gone and back with `j`.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "support/media.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace vantor {
namespace {

const std::string kPlay = std::string(VANTOR_BINARY_DIR) + "/tools/vantor-play";
const char kXdotool[] = "/usr/bin/xdotool";
constexpr int kDeadlineMs = 60000;

void Copy(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// The subtitle-file line the tool printed, without its keyword; empty when it printed none.
std::string SubtitleFileLine(const std::string& out) {
  const std::string key = "subtitle-file ";
  const auto at = out.find(key);
  if (at == std::string::npos) return "";
  return out.substr(at + key.size(), out.find('\n', at) - at - key.size());
}

TEST(VantorPlaySubtitles, PicksUpTheSubtitleFileOfTheSameBaseNameBesideTheClip) {
  struct Row {
    std::vector<std::string> files;  // beside clip.mp4
    std::vector<std::string> args;
    std::string picked;  // a name in the folder, "" for none
  };
  const std::vector<Row> rows = {
      {{"clip.srt", "clip.en.srt", "clip.ass"}, {}, "clip.srt"},
      {{"clip.fr.srt", "clip.en.srt", "clip.ass"}, {}, "clip.en.srt"},
      {{"clip.ass", "clip..srt", "clipx.srt", "clip.srt.bak", "other.srt"}, {}, "clip.ass"},
      {{"other.srt", "clip.txt"}, {}, ""},
      {{"clip.srt"}, {"--no-sub-auto"}, ""},
      {{"clip.srt", "given.srt"}, {"--sub-file", "given.srt"}, "given.srt"},
  };
  for (const Row& row : rows) {
    test::TempDir dir;
    std::string trace;
    for (const std::string& f : row.files) {
      Copy(test::MediaPath(test::kUtf8Srt), dir.file(f));
      trace += f + " ";
    }
    SCOPED_TRACE(trace);
    Copy(test::MediaPath(test::kVideoOnlyMp4.name), dir.file("clip.mp4"));
    std::vector<std::string> args = {"--headless", "--quit-after", "0.3"};
    for (const std::string& a : row.args) args.push_back(a == "given.srt" ? dir.file(a) : a);
    args.push_back(dir.file("clip.mp4"));
    // The choice is printed before the open; whether the open finished within the short run (a
    // loaded machine may quit first) is not what is looked at.
    std::string out;
    test::RunProgram(kPlay, args, out);
    EXPECT_EQ(SubtitleFileLine(out), row.picked.empty() ? "" : dir.file(row.picked)) << out;
  }
}

class VantorPlaySubtitleWindow : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(::access(kXdotool, X_OK), 0) << "xdotool is missing (bash scripts/setup.sh installs it)";
    xvfb_ = new test::XvfbServer();
    ASSERT_TRUE(xvfb_->Running()) << xvfb_->Error();
    // xdotool and import are run from this process.
    SetEnv("DISPLAY", xvfb_->Display());
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  std::unique_ptr<test::ChildProcess> Start(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--audio-driver", "dummy"};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<test::ChildProcess>(
        kPlay, all,
        std::vector<std::string>{"DISPLAY=" + xvfb_->Display(), "SDL_VIDEODRIVER=x11",
                                 "LSAN_OPTIONS=suppressions=" VANTOR_SOURCE_DIR "/tests/lsan_window.supp"});
  }
  bool WaitForLine(test::ChildProcess& play, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    std::string line;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!play.ReadLine(line, 1000)) continue;
      log_ += line + "\n";
      if (line == text) return true;
    }
    return false;
  }
  // Pixels of the window's lower third that stand out from the picture's plain colour at its left
  // edge: the subtitle's text and outline.
  int TextPixels(const std::string& window, const std::string& ppm) {
    int w = 0, h = 0;
    std::vector<unsigned char> px;
    std::string ignored;
    if (test::RunProgram("/usr/bin/import", {"-window", window, "-depth", "8", ppm}, ignored) != 0 ||
        !test::ReadPPM(ppm, w, h, px))
      return -1;
    int n = 0;
    for (int y = h * 2 / 3; y < h - 2; y++) {
      const unsigned char* ground = &px[(std::size_t(y) * w + 2) * 3];
      for (int x = 0; x < w; x++) {
        const unsigned char* p = &px[(std::size_t(y) * w + x) * 3];
        n += std::abs(p[0] - ground[0]) + std::abs(p[1] - ground[1]) + std::abs(p[2] - ground[2]) > 90;
      }
    }
    return n;
  }
  // Captures until `want` holds for the text pixel count (the window repaints a moment after a key).
  bool WaitForText(const std::string& window, const std::string& ppm, const std::function<bool(int)>& want,
                   int& last) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (want(last = TextPixels(window, ppm))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  std::string log_;
  static test::XvfbServer* xvfb_;
};
test::XvfbServer* VantorPlaySubtitleWindow::xvfb_ = nullptr;

TEST_F(VantorPlaySubtitleWindow, TheSubtitleBesideTheClipShowsAndJTurnsItOffAndOn) {
  test::TempDir dir;
  Copy(test::MediaPath(test::kVideoOnlyMp4.name), dir.file("subbed clip.mp4"));
  Copy(test::MediaPath(test::kUtf8Srt), dir.file("subbed clip.en.srt"));
  // Paused on the key picture at 1.44 s, inside the subtitle's event (1 to 2 s).
  auto play = Start({"--paused", "--start", "1.44", dir.file("subbed clip.mp4")});
  ASSERT_TRUE(play->Started());
  ASSERT_TRUE(WaitForLine(*play, "subtitle-file " + dir.file("subbed clip.en.srt"))) << log_;
  ASSERT_TRUE(WaitForLine(*play, "state psPause")) << log_;
  std::string window;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
  while (window.empty() && std::chrono::steady_clock::now() < deadline) {
    std::string out;
    if (test::RunProgram(kXdotool, {"search", "--name", "^subbed clip\\.mp4( \\(paused\\))?$"}, out) == 0 && !out.empty())
      window = out.substr(0, out.find('\n'));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(window, "");
  const std::string ppm = dir.file("window.ppm");
  int pixels = 0;
  EXPECT_TRUE(WaitForText(window, ppm, [](int n) { return n > 40; }, pixels)) << "no text: " << pixels;
  std::string out;
  // The clip has no subtitle stream: the file is the one choice (index 1, after the video stream).
  EXPECT_EQ(test::RunProgram(kXdotool, {"key", "--window", window, "j"}, out), 0);
  ASSERT_TRUE(WaitForLine(*play, "subtitle -1")) << log_;
  EXPECT_TRUE(WaitForText(window, ppm, [](int n) { return n >= 0 && n < 6; }, pixels)) << "text left: " << pixels;
  EXPECT_EQ(test::RunProgram(kXdotool, {"key", "--window", window, "j"}, out), 0);
  ASSERT_TRUE(WaitForLine(*play, "subtitle 1")) << log_;
  EXPECT_TRUE(WaitForText(window, ppm, [](int n) { return n > 40; }, pixels)) << "no text again: " << pixels;
  test::RunProgram(kXdotool, {"key", "--window", window, "q"}, out);
  EXPECT_EQ(play->Wait(kDeadlineMs), 0) << log_;
}

}  // namespace
}  // namespace vantor
