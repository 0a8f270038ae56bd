// Real playback, headless: the player opens generated media with the real FFmpeg decoders and SDL's
// dummy drivers, and the tests watch what a host sees: events, their order and thread, positions,
// states, stops and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/engine_context.h"
#include "player/player_test_seam.h"
#include "platform/main_thread.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/bad_media.h"
#include "support/playback.h"
#include "support/playback_fixture.h"
#include "support/stress.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using test::EventRecorder;
using test::MediaPath;
using test::WaitUntil;
using Kind = EventRecorder::Event::Kind;

using Playback = test::HeadlessPlayback;

TEST_F(Playback, AClipPlaysToItsEndWithEventsInOrderOnTheMainThread) {
  player.SetPositionInterval(200000);
  ASSERT_TRUE(player.TryOpen(MediaPath(test::kH264AacMp4.name), 0, false)) << player.LastErrMsg();
  ASSERT_TRUE(WaitForState(psEnd)) << "no end of playback";
  // The clock runs on past the last picture and the position stops at the file's duration.
  EXPECT_TRUE(WaitUntil([&] { return events.positions().back() == 4000000; }, 3s));
  player.Stop(true);
  ASSERT_TRUE(WaitForState(psStop));

  const auto all = events.events();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().kind, Kind::FileOpen);
  EXPECT_EQ(all.front().value, 4000000);
  EXPECT_EQ(all.front().width, 320);
  EXPECT_EQ(all.front().height, 240);
  for (const auto& e : all) EXPECT_TRUE(e.on_main_thread);
  const std::vector<TPlayState> states = events.states();
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states.front(), psPlay);
  EXPECT_EQ(states[states.size() - 2], psEnd);
  EXPECT_EQ(states.back(), psStop);
  EXPECT_EQ(std::count(states.begin(), states.end(), psEnd), 1);

  // Positions move forward, more than the interval apart (the file's end is always reported).
  const std::vector<std::int64_t> pos = events.positions();
  ASSERT_GE(pos.size(), 10u);
  for (size_t i = 1; i < pos.size(); ++i) {
    EXPECT_GT(pos[i], pos[i - 1]) << i;
    if (pos[i] != 4000000) EXPECT_GT(pos[i] - pos[i - 1], 200000) << i;
  }
  EXPECT_EQ(pos.back(), 4000000);
  const TCustomPlayer::TPlaybackStats stats = player.PlaybackStats();
  EXPECT_EQ(stats.Shown + stats.DropsEarly + stats.DropsLate, test::kH264AacMp4.video.frames);
  EXPECT_EQ(player.PlayState(), psStop);
  EXPECT_FALSE(player.HasVideoState());
}

TEST_F(Playback, MediaOfManyKindsOpenPlayAndEnd) {
  struct Case {
    const char* name;
    int width, height;  // -1: no picture
  } cases[] = {
      {test::kMpeg4Mp2Avi.name, 320, 240},   {test::kProgramTs.name, 320, 240},
      {test::kOddSizeMkv.name, 641, 481},    {test::kSizeChangeTs.name, 320, 240},
      {test::kStereoMp3.name, -1, -1},       {test::kSixChannelFlac.name, -1, -1},
      {test::kSubtitlesMkv.name, 320, 240},  {test::kRotatedMp4.name, 320, 240},
      {test::kStillPng.name, 320, 240},      {test::kTruncatedMp4, 320, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventRecorder rec;
    rec.Attach(player);
    ASSERT_TRUE(player.Open(MediaPath(c.name), 0, false)) << player.LastErrMsg();
    EXPECT_TRUE(WaitUntil([&] { return rec.has_state(psEnd); })) << "no end";
    const auto all = rec.events();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front().kind, Kind::FileOpen);
    EXPECT_EQ(all.front().width, c.width);
    EXPECT_EQ(all.front().height, c.height);
    if (c.width > 0) {
      // Pictures are queued at even sizes; a size change ends at the second size.
      const std::string name = c.name;
      const int w = name == test::kSizeChangeTs.name ? test::kSizeChangeTsSecondWidth
                    : name == test::kRotatedMp4.name  ? c.height  // turned on display
                                                      : c.width & ~1;
      EXPECT_EQ(player.FrameWidth(), w);
    }
    player.Stop(true);
    EXPECT_TRUE(WaitUntil([&] { return rec.has_state(psStop); }));
  }
  events.Attach(player);
}

// The open's step times, as the command-line player's statistics print them: each step is timed from
// its own open (a second open does not keep the first's times), in the order the steps happen, and
// the picture's steps stay unset without a picture.
TEST_F(Playback, TheOpensStepTimesFollowEachOtherFromEachOpen) {
  struct Case {
    const char* name;
    bool picture;
  } cases[] = {{test::kH264AacMp4.name, true}, {test::kStereoMp3.name, false}, {test::kH264AacMp4.name, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(player.Open(MediaPath(c.name), 0, false)) << player.LastErrMsg();
    // Two seconds in, every step of the open is long over.
    ASSERT_TRUE(WaitUntil([&] {
      const TCustomPlayer::TPlaybackStats s = player.PlaybackStats();
      return c.picture ? s.FirstPictureMs >= 0 : s.FirstPacketMs >= 0;
    }));
    const TCustomPlayer::TPlaybackStats s = player.PlaybackStats();
    EXPECT_GE(s.OpenMs, 0);
    EXPECT_LE(s.OpenMs, s.InfoMs);
    EXPECT_LE(s.InfoMs, s.ComponentsMs);
    // Packets are read once the streams are open.
    EXPECT_LE(s.ComponentsMs, s.FirstPacketMs);
    if (c.picture) {
      EXPECT_LE(s.FirstPacketMs, s.FirstDecodedMs);
      // The graph is built for the first decoded picture's size and format.
      EXPECT_LE(s.FirstDecodedMs, s.GraphMs);
      EXPECT_LE(s.GraphMs, s.FirstPictureMs);
    } else {
      EXPECT_EQ(s.FirstDecodedMs, -1);
      EXPECT_EQ(s.GraphMs, -1);
      EXPECT_EQ(s.FirstPictureMs, -1);
    }
    player.Stop(true);
    ASSERT_TRUE(WaitForState(psStop));
  }
}

TEST_F(Playback, AMissingFileFailsOnceWithTheLibrariesText) {
  test::TempDir dir;
  const std::string missing = dir.file("does_not_exist.mp4");
  EXPECT_FALSE(player.Open(missing, 0, false));
  EXPECT_EQ(player.LastErrMsg(), missing + ": No such file or directory");
  ASSERT_TRUE(WaitUntil([&] { return events.count(Kind::OpenFailed) == 1; }));
  // Nothing else arrives for it.
  WaitUntil([] { return false; }, 200ms);
  EXPECT_EQ(events.count(Kind::OpenFailed), 1);
  EXPECT_EQ(events.count(Kind::FileOpen), 0);
  // A non-waiting open of it returns at once and fails through the event.
  EXPECT_TRUE(player.TryOpen(missing, 0, false));
  ASSERT_TRUE(WaitUntil([&] { return events.count(Kind::OpenFailed) == 2; }));
}

TEST_F(Playback, BadMediaFailWithTheirReason) {
  struct Case {
    const char* name;
    const char* reason;
  } cases[] = {{test::kEmptyMp4, "Invalid data found when processing input"},
               {test::kTextMp4, "Invalid data found when processing input"}};
  for (const Case& c : cases) {
    EXPECT_FALSE(player.Open(MediaPath(c.name), 0, false));
    EXPECT_EQ(player.LastErrMsg(), MediaPath(c.name) + ": " + c.reason);
  }
}

TEST_F(Playback, AFileWithOnlySubtitlesCannotBePlayed) {
  test::TempDir dir;
  const std::string file = dir.file("only_subtitles.mkv");
  ASSERT_EQ(test::CopyStreams(MediaPath(test::kSubtitlesMkv.name), file, {1}), "");
  EXPECT_FALSE(player.Open(file, 0, false));
  EXPECT_EQ(player.LastErrMsg(), "Failed to open file \"" + file + "\" or configure filtergraph");
  EXPECT_TRUE(WaitUntil([&] { return events.count(Kind::OpenFailed) == 1; }));
}

TEST_F(Playback, AnOpenedPausedMediaReportsPlayThenPauseAndResumes) {
  ASSERT_TRUE(player.Open(MediaPath(test::kVideoOnlyMp4.name), 0, true));
  ASSERT_TRUE(WaitForState(psPause));
  EXPECT_TRUE(player.Paused());
  const auto states = events.states();
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[0], psPlay);
  EXPECT_EQ(states[1], psPause);
  player.Resume();
  ASSERT_TRUE(WaitForState(psEnd));
}

TEST_F(Playback, PauseResumeStepAndSeekFromTheHost) {
  ASSERT_TRUE(player.Open(MediaPath(test::kVideoOnlyMp4.name), 0, false));
  ASSERT_TRUE(WaitUntil([&] { return !events.positions().empty(); }));
  player.Pause();
  player.Pause();  // no second event
  ASSERT_TRUE(WaitForState(psPause));
  EXPECT_TRUE(player.Paused());
  player.Resume();
  player.Resume();
  ASSERT_TRUE(WaitForState(psResume));
  EXPECT_FALSE(player.Paused());
  auto count = [&](TPlayState s) {
    const auto st = events.states();
    return std::count(st.begin(), st.end(), s);
  };
  EXPECT_EQ(count(psPause), 1);
  EXPECT_EQ(count(psResume), 1);

  player.Seek(std::int64_t(2000000), TSeekFlags{}, true);
  EXPECT_FALSE(player.Seeking());
  ASSERT_TRUE(WaitUntil([&] { return player.CurrentPTS() >= 1500000; }, 5s)) << player.CurrentPTS();
  // A step plays one picture and pauses again.
  player.StepToNextFrame();
  ASSERT_TRUE(WaitForState(psStep));
  ASSERT_TRUE(WaitUntil([&] { return player.Paused(); }, 5s));
  const std::int64_t at = player.CurrentPTS();
  WaitUntil([] { return false; }, 200ms);
  EXPECT_EQ(player.CurrentPTS(), at);
}

TEST_F(Playback, APlayTimeLimitLoopsOrRewinds) {
  player.SetPositionInterval(10000);
  player.SetPlayTime(1000000);
  player.SetRepeatType(rtLoop);
  ASSERT_TRUE(player.TryOpen(MediaPath(test::kVideoOnlyMp4.name), 0, false));
  // Looping: the position comes back below the limit at least twice.
  auto wraps = [&] {
    const auto pos = events.positions();
    int n = 0;
    for (size_t i = 1; i < pos.size(); ++i) n += pos[i] < pos[i - 1] - 500000;
    return n;
  };
  ASSERT_TRUE(WaitUntil([&] { return wraps() >= 2; }, 20s)) << wraps();
  for (std::int64_t p : events.positions()) EXPECT_LT(p, 1300000);
  player.Stop(true);
  ASSERT_TRUE(WaitForState(psStop));

  EventRecorder rec;
  rec.Attach(player);
  player.SetPlayTime(1000000);
  player.SetRepeatType(rtRewind);
  ASSERT_TRUE(player.TryOpen(MediaPath(test::kVideoOnlyMp4.name), 0, false));
  ASSERT_TRUE(WaitUntil([&] { return rec.has_state(psPause); }));
  ASSERT_TRUE(WaitUntil([&] { return player.CurrentPTS() < 200000; }, 5s)) << player.CurrentPTS();
  EXPECT_TRUE(player.Paused());
  events.Attach(player);
}

TEST_F(Playback, StopsFromTheMainThreadEndEvenWhileHandlersWaitThere) {
  // A position handler that takes its time on the main thread keeps the event thread waiting there.
  player.SetOnPosition([](TComponent*, std::int64_t) { std::this_thread::sleep_for(30ms); });
  ASSERT_TRUE(player.TryOpen(MediaPath(test::kH264AacMp4.name), 0, false));
  ASSERT_TRUE(WaitForState(psPlay));
  WaitUntil([] { return false; }, 300ms);
  const auto t0 = std::chrono::steady_clock::now();
  player.Stop(true);
  EXPECT_FALSE(player.HasVideoState());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  ASSERT_TRUE(WaitForState(psStop));

  // Stop(false) returns at once; the playback ends soon after.
  EventRecorder rec;
  rec.Attach(player);
  ASSERT_TRUE(player.Open(MediaPath(test::kH264AacMp4.name), 0, false));
  player.Stop(false);
  EXPECT_TRUE(WaitUntil([&] { return rec.has_state(psStop); }, 5s));
  EXPECT_FALSE(player.HasVideoState());
  events.Attach(player);
}

TEST_F(Playback, ASecondOpenWhileTheFirstIsUnderWayIsRefused) {
  test::SilentServer server;
  player.SetReadTimeout(0);
  const std::string url = "tcp://127.0.0.1:" + std::to_string(server.port());
  ASSERT_TRUE(player.TryOpen(url, 0, false));
  ASSERT_TRUE(WaitUntil([&] { return server.accepted() == 1; }, 5s));
  EXPECT_FALSE(player.TryOpen(MediaPath(test::kH264AacMp4.name), 0, false));
  EXPECT_EQ(player.LastErrMsg(), "Current trying open is not completed.");
  // With no read time-out a stop does not cancel the blocked open; closing the state does.
  player.SetReadTimeout(30000);
  player.Stop(false);
}

TEST_F(Playback, AStalledNetworkOpenIsCancelledByStopOrEndsByTheReadTimeout) {
  test::LogCapture log;
  test::SilentServer server;
  const std::string url = "tcp://127.0.0.1:" + std::to_string(server.port());
  player.SetReadTimeout(30000);
  ASSERT_TRUE(player.TryOpen(url, 0, false));
  ASSERT_TRUE(WaitUntil([&] { return server.accepted() == 1; }, 5s));
  WaitUntil([] { return false; }, 100ms);
  const auto t0 = std::chrono::steady_clock::now();
  player.Stop(false);
  ASSERT_TRUE(WaitUntil([&] { return events.count(Kind::OpenFailed) == 1; }, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_GE(log.count(llInfo, "connecting/reading canceled"), 1);

  player.SetReadTimeout(300);
  ASSERT_TRUE(player.TryOpen(url, 0, false));
  ASSERT_TRUE(WaitUntil([&] { return events.count(Kind::OpenFailed) == 2; }, 10s));
  EXPECT_GE(log.count(llInfo, "connecting/reading timeout"), 1);
}

TEST_F(Playback, UnloadingTheLibrariesWhilePlayingIsRefused) {
  ASSERT_TRUE(player.Open(MediaPath(test::kH264AacMp4.name), 0, false));
  player.UnloadAVLib();
  EXPECT_EQ(player.LastErrMsg(), "Cannot unload the libraries while a media is open or opening.");
  EXPECT_TRUE(player.AVLibLoaded());
  player.Stop(true);
}

TEST_F(Playback, ASettingMadeAfterStopFalseSurvivesTheTeardown) {
  player.SetPlayTime(3000000);
  ASSERT_TRUE(player.Open(MediaPath(test::kH264AacMp4.name), 0, false));
  player.Stop(false);
  // The host's stop reset the per-open settings at once; what it sets now is for the next open.
  EXPECT_EQ(player.PlayTime(), kNoPTSValue);
  player.SetPlayTime(500000);
  player.SetRepeatType(rtStop);
  ASSERT_TRUE(WaitUntil([&] { return !player.HasVideoState(); }, 5s));
  WaitUntil([] { return false; }, 100ms);
  EXPECT_EQ(player.PlayTime(), 500000);
  EXPECT_EQ(player.RepeatType(), rtStop);
}

// The wanted-stream texts are cleared by every teardown, the one inside an open included, but a text
// the host sets after its own Stop(false) is for the next open and outlives that stop's teardown.
TEST_F(Playback, AWantedStreamSetAfterStopFalseChoosesTheNextOpensStream) {
  const std::string file = MediaPath(test::kTaggedMkv.name);
  ASSERT_TRUE(player.Open(file, 0, false)) << player.LastErrMsg();
  EXPECT_EQ(player.AudioStreamIndex(), 1);
  player.Stop(false);
  player.Setwanted_audio_stream_spec("a:1");  // the second sound stream, index 2
  ASSERT_TRUE(WaitUntil([&] { return !player.HasVideoState(); }, 5s));
  WaitUntil([] { return false; }, 100ms);
  EXPECT_EQ(player.wanted_audio_stream_spec(), "a:1");
  ASSERT_TRUE(player.Open(file, 0, false)) << player.LastErrMsg();
  EXPECT_EQ(player.AudioStreamIndex(), 2);

  // Set while the media still plays, the text goes with the implicit stop of the next open.
  player.Setwanted_audio_stream_spec("a:1");
  ASSERT_TRUE(player.Open(file, 0, false)) << player.LastErrMsg();
  EXPECT_EQ(player.AudioStreamIndex(), 1);
  EXPECT_EQ(player.wanted_audio_stream_spec(), "");
}

TEST_F(Playback, APlaybackThatEndsByItselfResetsThePerOpenSettingsBeforeTheHostsNext) {
  player.SetPlayTime(300000);
  player.SetRepeatType(rtStop);  // the play thread stops it
  ASSERT_TRUE(player.TryOpen(MediaPath(test::kH264AacMp4.name), 0, false));
  ASSERT_TRUE(WaitForState(psStop));
  ASSERT_TRUE(WaitUntil([&] { return !player.HasVideoState(); }, 5s));
  // The reset waits for the host's thread; its next setting wins over it.
  player.Setvideo_codec_name("h264");
  EXPECT_EQ(player.PlayTime(), kNoPTSValue);
  EXPECT_EQ(player.RepeatType(), rtRewind);
  EXPECT_EQ(player.video_codec_name(), "h264");
}

// Every per-open setting the host makes reaches the playback its open starts, and the playback reads
// the copy the open took: what the host sets while it plays is for the next open. A setting the copy
// lost or took from elsewhere fails its row.
TEST_F(Playback, EveryPerOpenSettingReachesThePlaybackAsItWasAtTheOpen) {
  using S = const TEngineSettings&;
  struct Row {
    const char* name;
    std::function<void(TCustomPlayer&)> set;
    std::function<bool(S)> reached;
  };
  const std::string file = MediaPath(test::kH264AacMp4.name);
  const Row rows[] = {
      {"FileName", [](TCustomPlayer&) {}, [&](S s) { return s.FileName == file; }},
      {"ForceFormat", [](TCustomPlayer& p) { p.SetForceFormat("mp4"); },
       [](S s) { return s.ForceFormat && std::string(s.ForceFormat->name).find("mp4") != std::string::npos; }},
      {"DisableAudio", [](TCustomPlayer& p) { p.SetDisableAudio(true); }, [](S s) { return s.DisableAudio; }},
      {"DisableSubtitle", [](TCustomPlayer& p) { p.SetDisableSubtitle(true); }, [](S s) { return s.DisableSubtitle; }},
      {"wanted_video_stream_spec", [](TCustomPlayer& p) { p.Setwanted_video_stream_spec("v:0"); },
       [](S s) { return s.WantedStreamSpec[AVMEDIA_TYPE_VIDEO + 1] == "v:0"; }},
      {"start_time", [](TCustomPlayer& p) { p.Setstart_time(1000000); }, [](S s) { return s.start_time == 1000000; }},
      {"genpts", [](TCustomPlayer& p) { p.Setgenpts(true); }, [](S s) { return s.genpts; }},
      {"fast", [](TCustomPlayer& p) { p.Setfast(true); }, [](S s) { return s.fast; }},
      {"decoder_reorder_pts", [](TCustomPlayer& p) { p.Setdecoder_reorder_pts(0); },
       [](S s) { return s.decoder_reorder_pts == 0; }},
      {"framedrop", [](TCustomPlayer& p) { p.Setframedrop(0); }, [](S s) { return s.framedrop == 0; }},
      {"codec names",
       [](TCustomPlayer& p) {
         p.Setvideo_codec_name("h264");
         p.Setaudio_codec_name("aac");
         p.Setsubtitle_codec_name("ass");
       },
       [](S s) {
         return s.video_codec_name == "h264" && s.audio_codec_name == "aac" && s.subtitle_codec_name == "ass";
       }},
      {"rdftspeed", [](TCustomPlayer& p) { p.Setrdftspeed(0.5); }, [](S s) { return s.rdftspeed == 0.5; }},
      {"AudioFilters", [](TCustomPlayer& p) { p.SetAudioFilters("volume=1.0"); },
       [](S s) { return s.AudioFilters == "volume=1.0"; }},
      {"DisableVideoFilter", [](TCustomPlayer& p) { p.SetDisableVideoFilter(true); },
       [](S s) { return s.DisableVideoFilter; }},
      {"ResetFilterAfterSeeking", [](TCustomPlayer& p) { p.SetResetFilterAfterSeeking(true); },
       [](S s) { return s.ResetFilterAfterSeeking; }},
      {"VerticalFlip", [](TCustomPlayer& p) { p.SetVerticalFlip(true); }, [](S s) { return s.VerticalFlip; }},
      {"AutoRotate", [](TCustomPlayer& p) { p.SetAutoRotate(false); }, [](S s) { return !s.AutoRotate; }},
      {"input checks",
       [](TCustomPlayer& p) {
         p.SetCheckIOEOF(false);
         p.SetCheckIOERR(false);
         p.SetNegativeOneAsEOF(false);
         p.SetCheckReadPause(true);
       },
       [](S s) { return !s.CheckIOEOF && !s.CheckIOERR && !s.NegativeOneAsEOF && s.CheckReadPause; }},
      {"OpenInCallerThread", [](TCustomPlayer& p) { p.SetOpenInCallerThread(true); },
       [](S s) { return s.OpenInCallerThread; }},
      {"UseAudioPosition", [](TCustomPlayer& p) { p.SetUseAudioPosition(true); },
       [](S s) { return s.UseAudioPosition; }},
      {"PositionInterval", [](TCustomPlayer& p) { p.SetPositionInterval(123456); },
       [](S s) { return s.PositionInterval == 123456; }},
      {"PlayTime and RepeatType",
       [](TCustomPlayer& p) {
         p.SetPlayTime(60000000);
         p.SetRepeatType(rtLoop);
       },
       [](S s) { return s.PlayTime == 60000000 && s.RepeatType == rtLoop; }},
      {"SyncType", [](TCustomPlayer& p) { p.SetSyncType(stExternal); }, [](S s) { return s.SyncType == stExternal; }},
      {"ShowMode", [](TCustomPlayer& p) { p.SetShowMode(smWaves); }, [](S s) { return s.ShowMode == smWaves; }},
      {"PlaybackSpeed", [](TCustomPlayer& p) { p.SetPlaybackSpeed(1.5); }, [](S s) { return s.PlaybackSpeed == 1.5; }},
      {"UseSoundTouch", [](TCustomPlayer& p) { p.SetUseSoundTouch(false); }, [](S s) { return !s.UseSoundTouch; }},
      {"WindowCaption", [](TCustomPlayer& p) { p.SetWindowCaption("caption"); },
       [](S s) { return s.WindowCaption == "caption"; }},
      {"SoundTouchVer", [](TCustomPlayer&) {}, [&](S s) { return s.SoundTouchVer == player.SoundTouchVer(); }},
  };
  const TEngineSettings& engine = TPlayerTestSeam::Engine(player).Settings;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.set(player);
    ASSERT_TRUE(player.Open(file, 0, true)) << row.name << ": " << player.LastErrMsg();
    EXPECT_TRUE(row.reached(engine));
    player.Stop(true);
  }

  // Changed while playing: the playback keeps what its open took.
  player.SetAudioFilters("volume=1.0");
  player.Setgenpts(true);
  player.SetPositionInterval(123456);
  ASSERT_TRUE(player.Open(file, 0, true)) << player.LastErrMsg();
  // A playback without a display decodes no video, but here the display is on.
  EXPECT_FALSE(engine.DisableVideo);

  player.SetAudioFilters("volume=0.5");
  player.Setgenpts(false);
  player.SetPositionInterval(1);
  EXPECT_EQ(engine.AudioFilters, "volume=1.0");
  EXPECT_TRUE(engine.genpts);
  EXPECT_EQ(engine.PositionInterval, 123456);
  player.Stop(true);

  // Sound is what is left to play without a display.
  player.SetDisableAudio(false);
  player.SetDisableDisplay(true);
  ASSERT_TRUE(player.Open(file, 0, true)) << player.LastErrMsg();
  EXPECT_TRUE(engine.DisableDisplay);
  EXPECT_TRUE(engine.DisableVideo);
  EXPECT_FALSE(player.DisableVideo());
  EXPECT_EQ(player.VideoStreamIndex(), -1);
  player.Stop(true);
  player.SetDisableDisplay(false);
}

// FileName names the media of the last successful open: a failed open leaves it.
TEST_F(Playback, AFailedOpenKeepsTheFileNameOfTheLastOpen) {
  const std::string file = MediaPath(test::kH264AacMp4.name);
  ASSERT_TRUE(player.Open(file, 0, true)) << player.LastErrMsg();
  EXPECT_EQ(player.FileName(), file);
  player.Stop(true);
  test::TempDir dir;
  EXPECT_FALSE(player.Open(dir.file("missing.mp4"), 0, false));
  ASSERT_TRUE(WaitUntil([&] { return events.count(Kind::OpenFailed) == 1; }));
  EXPECT_EQ(player.FileName(), file);
  EXPECT_EQ(TPlayerTestSeam::Engine(player).Settings.FileName, dir.file("missing.mp4"));
}

// A file named in the "unicode:utf8:" form is opened by the pack itself: each playback's close gives its
// descriptor back (the input was once closed by the libraries alone, which leave custom I/O open).
TEST_F(Playback, AWidePathInputGivesItsFileBackAtEachClose) {
  const auto open_descriptors = [] {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n++;
    return n;
  };
  const std::string file = "unicode:utf8:" + MediaPath(test::kH264AacMp4.name);
  ASSERT_TRUE(player.Open(file, 0, true)) << player.LastErrMsg();
  player.Stop(true);
  const int before = open_descriptors();
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(player.Open(file, 0, true)) << player.LastErrMsg();
    player.Stop(true);
  }
  EXPECT_EQ(open_descriptors(), before);
}

// Faults the reliability runs found (tests/stress), each kept as the smallest case that showed it.
TEST_F(Playback, AStopRightAfterOnFileOpenWaitsForTheEnd) {
  // The stop event of the previous playback was still set until the open started its play thread.
  for (int round = 0; round < 3; ++round) {
    EventRecorder rec;
    rec.Attach(player);
    ASSERT_TRUE(player.TryOpen(MediaPath(test::kH264AacMp4.name), 0, false));
    ASSERT_TRUE(WaitUntil([&] { return rec.count(Kind::FileOpen) == 1; }, 5s));
    player.Stop(true);
    EXPECT_FALSE(player.HasVideoState()) << round;
  }
  events.Attach(player);
}

TEST_F(Playback, AStopWhileTheProbeReadsAStalledStreamCancelsTheOpen) {
  // The probe took the interruption for an end of input and the open carried on, then played.
  test::FaultyServer server(test::FaultyServer::kTcp, test::FaultyServer::kHalfThenStall,
                            test::ReadWholeFile(MediaPath(test::kProgramTs.name)));
  player.SetReadTimeout(20000);
  const std::string url = server.Url("");
  ASSERT_TRUE(player.TryOpen(url, 0, false));
  ASSERT_TRUE(WaitUntil([&] { return server.Accepted() == 1; }, 5s));
  WaitUntil([] { return false; }, 400ms);
  player.Stop(true);
  ASSERT_TRUE(WaitUntil([&] { return events.count(Kind::OpenFailed) + events.count(Kind::FileOpen) == 1; }, 5s));
  if (events.count(Kind::OpenFailed) == 1) {
    EXPECT_EQ(player.LastErrMsg(), url + ": Immediate exit requested");
  } else {
    // Opened before the stop came: the stop then ended the playback.
    EXPECT_TRUE(WaitUntil([&] { return !player.HasVideoState(); }, 5s));
  }
  EXPECT_FALSE(player.HasVideoState());
}

TEST_F(Playback, AReadEndedByTheTimeOutIsNotStartedAgainAtOnce) {
  // The time-out cut an MP4 packet short and the demuxer returned it as a corrupt one, not as the
  // interruption: the loop read again at once and blocked in the network, and a stop then waited for
  // the library's next poll of the interrupt check, which reported the abort ("broken").
  test::LogCapture log;
  test::FaultyServer server(test::FaultyServer::kHttp, test::FaultyServer::kHalfThenStall,
                            test::ReadWholeFile(MediaPath(test::kH264AacMp4.name)));
  player.SetReadTimeout(300);
  ASSERT_TRUE(player.TryOpen(server.Url("clip"), 0, false));
  ASSERT_TRUE(WaitForState(psPlay)) << player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return log.count(llInfo, "connecting/reading timeout") > 0; }, 10s));
  // A read started again now would stay blocked until the stop.
  player.SetReadTimeout(30000);
  WaitUntil([] { return false; }, 500ms);
  EXPECT_TRUE(player.HasVideoState());
  player.Stop(true);
  EXPECT_EQ(log.count(llInfo, "connecting/reading timeout"), 1);
  EXPECT_EQ(log.count(llInfo, "connecting/reading broken"), 0);
}

TEST_F(Playback, StreamSwitchesWhileThePlaybackEndsDoNotHang) {
  // A switch on the host's thread and the teardown on the demultiplexing thread opened and closed
  // SDL's audio device at once, and the teardown waited for ever for an orphaned audio thread.
  for (int round = 0; round < 6; ++round) {
    ASSERT_TRUE(player.Open(MediaPath(test::kTaggedMkv.name), 0, false)) << player.LastErrMsg();
    WaitUntil([] { return false; }, 200ms);
    player.Stop(false);
    for (int i = 0; i < 4; ++i) player.SetAudioStreamIndex(1 + (round + i) % 2);
    EXPECT_TRUE(WaitUntil([&] { return !player.HasVideoState(); }, 5s)) << round;
  }
}

}  // namespace
}  // namespace vantor
