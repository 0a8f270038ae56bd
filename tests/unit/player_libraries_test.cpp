// The player's library wrappers, option entry points and the checks an open runs, against the real
// libraries of the system and stand-in files that are not libraries.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "loader/av_api.h"
#include "loader/ff_loader.h"
#include "platform/main_thread.h"
#include "player/player_options.h"
#include "player/player_test_seam.h"
#include "engine/engine_sdl.h"
#include "player/viz_player.h"
#include "support/log_capture.h"
#include "support/logger.h"
#include "support/options.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

using test::TempDir;
using test::WriteFile;

// Collects the logger's lines while it lives (delivered on the logging thread, every level) and gives
// the logger's settings back afterwards.
class Lines {
public:
  int Count(TLogLevel level, const std::string& part) const {
    int n = 0;
    for (const auto& l : capture_.lines()) n += (l.level == level && l.text.find(part) != std::string::npos);
    return n;
  }

private:
  test::LogCapture capture_;
};

int BoundSDLEntries(const TCustomPlayer& p) {
  int n = 0;
#define VANTOR_SDL_ENTRY(field, exported) n += p.SDL().field != nullptr;
#include "loader/entries/sdl.inc"
#undef VANTOR_SDL_ENTRY
  return n;
}

class PlayerLibs : public ::testing::Test {
protected:
  void SetUp() override {
    FFLoader->Unload(AllLibraries);
    FFLoader->SetLibraryPath("");
  }
  void TearDown() override { FFLoader->SetLibraryNames(libSoundTouch, ""); }
};

TEST_F(PlayerLibs, OptionsBeforeLoadingAreRefused) {
  TVIZezize p;
  EXPECT_FALSE(p.opt_default("threads", "2"));
  EXPECT_EQ(p.LastErrMsg(), "FFmpeg libraries not loaded.");
  EXPECT_TRUE(p.DefaultOptions(""));
}

TEST_F(PlayerLibs, AFolderWithABrokenMediaLibraryFailsWithTheLoadersText) {
  TempDir dir;
  const std::string name = FFLoader->LibraryNames(avCodec);
  WriteFile(dir.file(name), "not a library\n");
  TVIZezize p;
  EXPECT_FALSE(p.LoadAVLib(dir.path(), true));
  EXPECT_EQ(p.LastErrMsg(), FFLoader->LastErrMsg());
  EXPECT_NE(p.LastErrMsg().find("Load library " + dir.file(name) + " error(#"), std::string::npos) << p.LastErrMsg();
  EXPECT_FALSE(FFLoader->Loaded(avCodec));
  EXPECT_FALSE(p.AVLibLoaded());
  EXPECT_FALSE(p.SDLLibLoaded());
}

TEST_F(PlayerLibs, MissingSDLFailsWithTheSDLLoadersTextButKeepsTheMediaLibraries) {
  TempDir dir;
  WriteFile(dir.file("libSDL-1.2.so.0"), "not a library\n");
  TVIZezize p;
  EXPECT_FALSE(p.LoadAVLib(dir.path(), true));
  EXPECT_NE(p.LastErrMsg().find("Load library " + dir.file("libSDL-1.2.so.0") + " error(#"), std::string::npos)
      << p.LastErrMsg();
  EXPECT_TRUE(FFLoader->Loaded(PlayerLibraries));
  EXPECT_FALSE(p.SDLLibLoaded());
  EXPECT_FALSE(p.AVLibLoaded());
  EXPECT_EQ(BoundSDLEntries(p), 0);
  // Without automatic SDL the same folder is enough.
  EXPECT_TRUE(p.LoadAVLib(dir.path(), false));
  EXPECT_TRUE(p.AVLibLoaded());
}

TEST_F(PlayerLibs, LoadsFromTheSystemAndCopiesEverySDLEntry) {
  TVIZezize p;
  ASSERT_TRUE(p.LoadAVLib("", true)) << p.LastErrMsg();
  EXPECT_TRUE(p.AVLibLoaded());
  EXPECT_TRUE(p.SDLLibLoaded());
  EXPECT_EQ(BoundSDLEntries(p), 38);
  EXPECT_EQ(p.SoundTouchVer(), 20302);
  EXPECT_TRUE(p.opt_default("threads", "2")) << p.LastErrMsg();

  p.UnloadAVLib();
  EXPECT_FALSE(p.AVLibLoaded());
  EXPECT_FALSE(p.SDLLibLoaded());
  EXPECT_FALSE(FFLoader->Loaded(libSoundTouch));
  EXPECT_EQ(p.SoundTouchVer(), 0);
}

TEST_F(PlayerLibs, AMissingTempoLibraryIsOnlyLogged) {
  TempDir dir;
  WriteFile(dir.file("libSoundTouchDll.so.1"), "not a library\n");
  FFLoader->SetLibraryNames(libSoundTouch, dir.file("libSoundTouchDll.so.1"));
  Lines lines;
  TVIZezize p;
  ASSERT_TRUE(p.LoadAVLib("", true)) << p.LastErrMsg();
  EXPECT_EQ(p.SoundTouchVer(), 0);
  EXPECT_EQ(p.LastErrMsg(), "");
  EXPECT_EQ(lines.Count(llWarning, "Load library " + dir.file("libSoundTouchDll.so.1") + " error(#"), 1);
}

TEST_F(PlayerLibs, AcceptedOptionsGoToTheStore) {
  TVIZezize p;
  ASSERT_TRUE(p.LoadAVLib("", false)) << p.LastErrMsg();
  EXPECT_TRUE(p.DefaultOptions("-threads 2 -probesize 5000000")) << p.LastErrMsg();
  const auto value = [](AVDictionary* d, const char* key) {
    const AVDictionaryEntry* e = avutil::av_dict_get(d, key, nullptr, 0);
    return e ? std::string(e->value) : std::string("<none>");
  };
  EXPECT_EQ(value(p.Options()->format_opts(), "probesize"), "5000000");
  EXPECT_EQ(value(p.Options()->codec_opts(), "threads"), "2");
  EXPECT_FALSE(p.opt_default("no_such_option", "1"));
  // A stop outside an open gives the store back its initial content.
  p.ResetState();
  EXPECT_EQ(value(p.Options()->format_opts(), "probesize"), "<none>");
  EXPECT_EQ(value(p.Options()->sws_dict(), "flags"), "bicubic");
}

TEST(PlayerOptionWords, PairsNamesWithTheNextWordAndSkipsStrayWords) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<std::string> invalid;
  const auto walk = [&](const std::vector<std::string>& words, bool accept) {
    pairs.clear();
    invalid.clear();
    return WalkOptionWords(
        words,
        [&](const std::string& n, const std::string& v) {
          pairs.emplace_back(n, v);
          return accept;
        },
        [&](const std::string& w) { invalid.push_back(w); });
  };
  EXPECT_FALSE(walk({"-ss", "10", "stray", "-vf"}, false));
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"ss", "10"}, {"vf", ""}}));
  EXPECT_EQ(invalid, std::vector<std::string>{"stray"});

  EXPECT_TRUE(walk({"-ss", "10", "stray", "-vf"}, true));
  // A lone dash is no option; a value may itself begin with a dash.
  EXPECT_TRUE(walk({"-", "-af", "-volume"}, true));
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"af", "-volume"}}));
  EXPECT_EQ(invalid, std::vector<std::string>{"-"});
}

TEST_F(PlayerLibs, DefaultOptionsLogsTheTextAndOneIgnoredWord) {
  TVIZezize p;
  ASSERT_TRUE(p.LoadAVLib("", false)) << p.LastErrMsg();
  Lines lines;
  // Neither "ss" nor "vf" is an option of the libraries' layers, so the result is false.
  EXPECT_FALSE(p.DefaultOptions("-ss 10 stray -vf"));
  EXPECT_EQ(lines.Count(llInfo, "ParseOptions: -ss 10 stray -vf"), 1);
  EXPECT_EQ(lines.Count(llError, "Invalid option found while parsing options, ignore"), 1);
}

TEST_F(PlayerLibs, StrayWordBeforeLoadingIsLoggedWithoutTheLibraries) {
  TVIZezize p;
  Lines lines;
  EXPECT_FALSE(p.DefaultOptions("stray -threads 2"));
  EXPECT_EQ(p.LastErrMsg(), "FFmpeg libraries not loaded.");
  EXPECT_EQ(lines.Count(llError, "Invalid option found while parsing options, ignore"), 1);
}

TEST_F(PlayerLibs, OpenRunsItsChecksInOrder) {
  TVIZezize p;
  EXPECT_FALSE(p.TryOpen("/no/such/file.mkv", 0, false));
  EXPECT_EQ(p.LastErrMsg(), "FFmpeg libraries not loaded.");

  ASSERT_TRUE(p.LoadAVLib("", false)) << p.LastErrMsg();
  EXPECT_FALSE(p.Open("/no/such/file.mkv", 0, false));
  EXPECT_EQ(p.LastErrMsg(), "SDL not loaded.");

  // The synchronous refusals above fire no event.
  ASSERT_TRUE(p.LoadSDLLib("", "libSDL-1.2.so.0")) << p.LastErrMsg();
  p.SetAudioDriver(adDummy);
  p.SetVideoDriver(vdDummy);
  int failed = 0;
  p.SetOnOpenFailed([&](TComponent*) { ++failed; });
  p.SetPlayTime(5000000);
  p.SetRepeatType(rtLoop);
  // With everything loaded the open goes ahead; a missing file fails on the engine's side and is
  // reported through the event, on the main thread.
  EXPECT_TRUE(p.TryOpen("/no/such/file.mkv", 0, false));
  for (int i = 0; i < 1000 && failed == 0; ++i) CheckSynchronize(10);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(p.LastErrMsg(), "/no/such/file.mkv: No such file or directory");
  // The implicit stop keeps the settings made for the open.
  EXPECT_EQ(p.PlayTime(), 5000000);
  EXPECT_EQ(p.RepeatType(), rtLoop);
  EXPECT_EQ(p.PlayState(), psStop);
}

TEST_F(PlayerLibs, ASecondOpenWhileOneIsUnderWayIsRefusedFirst) {
  TVIZezize p;
  TPlayerTestSeam::SetTryOpen(p, true);
  EXPECT_FALSE(p.TryOpen("/no/such/file.mkv", 0, false));
  EXPECT_EQ(p.LastErrMsg(), "Current trying open is not completed.");
}

}  // namespace
}  // namespace vantor
