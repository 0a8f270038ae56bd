// The player component's surface without a playback: defaults, the per-open reset, the operations
// when nothing is open, the checks an open runs, and destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "decoder/ff_decoder.h"
#include "engine/engine_context.h"
#include "loader/av_api.h"
#include "loader/ff_loader.h"
#include "player/player_test_seam.h"
#include "player/viz_player.h"
#include "support/logger.h"

namespace vantor {
namespace {

// Turns a value into text the way a stream prints it: false becomes "0" and 0.02 stays "0.02". The
// rows cast enumerations and the volume to int first so that they print as numbers.
template <class T>
std::string Str(const T& v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// Getter and expectation are both text, so one loop can compare flags, numbers and strings alike;
// the name only labels a failure.
struct PropertyRow {
  const char* name;
  std::function<std::string(const TCustomPlayer&)> get;
  std::string want;
};

// Every property of the surface with its value after construction.
std::vector<PropertyRow> DefaultRows() {
  using P = const TCustomPlayer&;
  // The expected texts follow stream formatting, so the wave colour 0xFFFFFF appears as 16777215
  // and an unset time as the printed INT64_MIN. Pointers are reduced to a null check because their
  // addresses vary. The decoder's file row answers "none" when there is no decoder, which avoids a
  // null access and cannot be mistaken for the expected empty name.
  return {
      {"DisableAudio", [](P p) { return Str(p.DisableAudio()); }, "0"},
      {"DisableVideo", [](P p) { return Str(p.DisableVideo()); }, "0"},
      {"DisableSubtitle", [](P p) { return Str(p.DisableSubtitle()); }, "0"},
      {"DisableDisplay", [](P p) { return Str(p.DisableDisplay()); }, "0"},
      {"ForceFormat", [](P p) { return p.ForceFormat(); }, ""},
      {"FrameWidth", [](P p) { return Str(p.FrameWidth()); }, "0"},
      {"FrameHeight", [](P p) { return Str(p.FrameHeight()); }, "0"},
      {"ScreenWidth", [](P p) { return Str(p.ScreenWidth()); }, "0"},
      {"ScreenHeight", [](P p) { return Str(p.ScreenHeight()); }, "0"},
      {"AVFormatContext", [](P p) { return Str(p.AVFormatContext() == nullptr); }, "1"},
      {"Decoder created", [](P p) { return Str(p.Decoder() != nullptr); }, "1"},
      {"Decoder has no file", [](P p) { return p.Decoder() ? p.Decoder()->FileName() : "none"; }, ""},
      {"FileName", [](P p) { return p.FileName(); }, ""},
      {"LastErrMsg", [](P p) { return p.LastErrMsg(); }, ""},
      {"ScreenHandle", [](P p) { return Str(p.ScreenHandle()); }, "0"},
      {"HijackWndProc", [](P p) { return Str(p.HijackWndProc()); }, "1"},
      {"HijackCursor", [](P p) { return Str(p.HijackCursor()); }, "1"},
      {"AudioStreamIndex", [](P p) { return Str(p.AudioStreamIndex()); }, "-1"},
      {"VideoStreamIndex", [](P p) { return Str(p.VideoStreamIndex()); }, "-1"},
      {"SubtitleStreamIndex", [](P p) { return Str(p.SubtitleStreamIndex()); }, "-1"},
      {"AspectRatio", [](P p) { return Str(p.AspectRatio()); }, "0"},
      {"AudioDriver", [](P p) { return Str(int(p.AudioDriver())); }, Str(int(adDefault))},
      {"AudioHook", [](P p) { return Str(p.AudioHook()); }, "0"},
      {"VideoHook", [](P p) { return Str(p.VideoHook()); }, "0"},
      {"FrameHook", [](P p) { return Str(p.FrameHook()); }, "0"},
      {"AudioVolume", [](P p) { return Str(int(p.AudioVolume())); }, "128"},
      {"BackColor", [](P p) { return Str(p.BackColor()); }, "0"},
      {"WaveColor", [](P p) { return Str(p.WaveColor()); }, "16777215"},
      {"Mute", [](P p) { return Str(p.Mute()); }, "0"},
      {"CurrentPTS", [](P p) { return Str(p.CurrentPTS()); }, "-1"},
      {"CurrentPos", [](P p) { return Str(p.CurrentPos()); }, "-1"},
      {"CheckIOEOF", [](P p) { return Str(p.CheckIOEOF()); }, "1"},
      {"CheckIOERR", [](P p) { return Str(p.CheckIOERR()); }, "1"},
      {"CheckReadPause", [](P p) { return Str(p.CheckReadPause()); }, "0"},
      {"NegativeOneAsEOF", [](P p) { return Str(p.NegativeOneAsEOF()); }, "1"},
      {"Deinterlace", [](P p) { return Str(p.Deinterlace()); }, "0"},
      {"DisableAudioFilter", [](P p) { return Str(p.DisableAudioFilter()); }, "0"},
      {"DisableVideoFilter", [](P p) { return Str(p.DisableVideoFilter()); }, "0"},
      {"ResetFilterAfterSeeking", [](P p) { return Str(p.ResetFilterAfterSeeking()); }, "0"},
      {"OpenInCallerThread", [](P p) { return Str(p.OpenInCallerThread()); }, "0"},
      {"Paused", [](P p) { return Str(p.Paused()); }, "1"},
      {"PlayState", [](P p) { return Str(int(p.PlayState())); }, Str(int(psStop))},
      {"PlayTime", [](P p) { return Str(p.PlayTime()); }, Str(INT64_MIN)},
      {"QueueSize", [](P p) { return Str(p.QueueSize()); }, "-1"},
      {"PlaybackSpeed", [](P p) { return Str(p.PlaybackSpeed()); }, "1"},
      {"SyncType", [](P p) { return Str(int(p.SyncType())); }, Str(int(stAudio))},
      {"av_sync_type", [](P p) { return Str(int(p.av_sync_type())); }, Str(int(stAudio))},
      {"UseSoundTouch", [](P p) { return Str(p.UseSoundTouch()); }, "1"},
      {"RepeatType", [](P p) { return Str(int(p.RepeatType())); }, Str(int(rtRewind))},
      {"Seeking", [](P p) { return Str(p.Seeking()); }, "0"},
      {"ShowMode", [](P p) { return Str(int(p.ShowMode())); }, Str(int(smDefault))},
      {"StartTime", [](P p) { return Str(p.StartTime()); }, Str(INT64_MIN)},
      {"start_time", [](P p) { return Str(p.start_time()); }, Str(INT64_MIN)},
      {"TriggerEventInMainThread", [](P p) { return Str(p.TriggerEventInMainThread()); }, "1"},
      {"UseAudioPosition", [](P p) { return Str(p.UseAudioPosition()); }, "0"},
      {"PositionInterval", [](P p) { return Str(p.PositionInterval()); }, "30000"},
      {"VerticalFlip", [](P p) { return Str(p.VerticalFlip()); }, "0"},
      {"VideoDriver", [](P p) { return Str(int(p.VideoDriver())); }, Str(int(vdDefault))},
      {"VideoFilters", [](P p) { return p.VideoFilters(); }, ""},
      {"AudioFilters", [](P p) { return p.AudioFilters(); }, ""},
      {"AutoRotate", [](P p) { return Str(p.AutoRotate()); }, "1"},
      {"is_full_screen", [](P p) { return Str(p.is_full_screen()); }, "0"},
      {"wanted_video_stream_spec", [](P p) { return p.wanted_video_stream_spec(); }, ""},
      {"wanted_audio_stream_spec", [](P p) { return p.wanted_audio_stream_spec(); }, ""},
      {"wanted_subtitle_stream_spec", [](P p) { return p.wanted_subtitle_stream_spec(); }, ""},
      {"seek_by_bytes", [](P p) { return Str(p.seek_by_bytes()); }, "-1"},
      {"fast", [](P p) { return Str(p.fast()); }, "0"},
      {"genpts", [](P p) { return Str(p.genpts()); }, "0"},
      {"decoder_reorder_pts", [](P p) { return Str(p.decoder_reorder_pts()); }, "-1"},
      {"framedrop", [](P p) { return Str(p.framedrop()); }, "-1"},
      {"infinite_buffer", [](P p) { return Str(p.infinite_buffer()); }, "-1"},
      {"audio_codec_name", [](P p) { return p.audio_codec_name(); }, ""},
      {"video_codec_name", [](P p) { return p.video_codec_name(); }, ""},
      {"subtitle_codec_name", [](P p) { return p.subtitle_codec_name(); }, ""},
      {"SubtitleFile", [](P p) { return p.SubtitleFile(); }, ""},
      {"rdftspeed", [](P p) { return Str(p.rdftspeed()); }, "0.02"},
      {"lowres", [](P p) { return Str(p.lowres()); }, "0"},
      {"Version", [](P p) { return p.Version(); }, "6.1a"},
      {"ReadTimeout", [](P p) { return Str(p.ReadTimeout()); }, "30000"},
      {"WriteTimeout", [](P p) { return Str(p.WriteTimeout()); }, "30000"},
      {"SoundTouchVer", [](P p) { return Str(p.SoundTouchVer()); }, "0"},
  };
}

TEST(PlayerSurface, NewPlayerHasTheDocumentedDefaults) {
  TVIZezize player;
  for (const PropertyRow& row : DefaultRows()) EXPECT_EQ(row.get(player), row.want) << row.name;
  EXPECT_EQ(player.ClassName(), "TVIZezize");
  EXPECT_FALSE(player.AVLibLoaded());
}

TEST(PlayerSurface, HookBitsPerPixelGoesThroughBothConverters) {
  TVIZezize player;
  EXPECT_EQ(player.VideoHookBitsPixel(), 32);
  for (int bits : {8, 16, 24, 32}) {
    player.SetVideoHookBitsPixel(bits);
    EXPECT_EQ(player.VideoHookBitsPixel(), bits);
  }
  // The converter refuses other depths; both keep the previous one.
  EXPECT_THROW(player.SetVideoHookBitsPixel(12), Exception);
  // 32 is the last depth the loop stored, so a refused 12 must leave exactly that.
  EXPECT_EQ(player.VideoHookBitsPixel(), 32);
}

// Stops reset the wanted streams, byte seeking, the position and the frame size; stops outside an
// open also reset the per-open settings, which the implicit stop inside an open keeps.
class PlayerResetState : public ::testing::Test {
protected:
  // Loads the libraries once for the whole suite. Dirty depends on them, because SetForceFormat
  // looks "wav" up among the input formats.
  static void SetUpTestSuite() {
    ASSERT_TRUE(FFLoader->Load(PlayerLibraries)) << FFLoader->LastErrMsg();
  }

  // Gives the fields values that differ from what a reset leaves, so that both a reset and a kept
  // value can be seen. The numbers and names here are repeated in ExpectSettingsKept and in the
  // test of a stop inside an open; change them together.
  void Dirty(TVIZezize& p) {
    // The run-time fields that only the playback threads write, as a finished playback leaves them.
    TPlayerTestSeam::SetRunState(p, psPlay, 5000, 777);
    // A reference to the player's own engine state, so the writes below reach it directly without
    // any playback running.
    TEngineContext& engine = TPlayerTestSeam::Engine(p);
    engine.FrameWidth = 320;
    engine.FrameHeight = 240;
    engine.Seeking = true;
    // Together with the flag above this looks like a seek in progress. A stop has to clear the
    // flag and signal the event, or a thread waiting for the seek would stay blocked.
    engine.SeekEvent.ResetEvent();
    // Taken by reference, as a copy would leave the player's own stream specs empty and the later
    // check would prove nothing.
    for (std::string& s : TPlayerTestSeam::WantedStreamSpecs(p)) s = "x";
    p.Setseek_by_bytes(1);
    p.SetForceFormat("wav");
    // Written under this name but read back through StartTime(), so the tests also rely on both
    // names sharing one value.
    p.Setstart_time(1000000);
    p.SetPlayTime(2000000);
    p.SetRepeatType(rtLoop);
    p.SetVerticalFlip(true);
    p.Setaudio_codec_name("flac");
    p.Setvideo_codec_name("mjpeg");
    p.Setsubtitle_codec_name("dvdsub");
    p.SetSubtitleFile("clip.srt");
    // Settings that no stop touches.
    p.SetDisableAudio(true);
    p.SetAudioVolume(40);
    p.SetBackColor(0x102030);
    p.SetVideoFilters("hflip");
    p.Setlowres(1);
    p.SetShowMode(smWaves);
  }

  // Holds for a stop inside an open as well as outside one, so both tests call it. A position of
  // -1 means there is none, the same value a new player reports.
  void ExpectEveryStopReset(TVIZezize& p) {
    EXPECT_EQ(p.PlayState(), psStop);
    EXPECT_EQ(p.CurrentPTS(), -1);
    EXPECT_EQ(p.CurrentPos(), -1);
    EXPECT_EQ(p.FrameWidth(), 0);
    EXPECT_EQ(p.FrameHeight(), 0);
    EXPECT_FALSE(p.Seeking());
    // Dirty left the event reset, so a signalled state here can only come from the stop.
    EXPECT_TRUE(TPlayerTestSeam::Engine(p).SeekEvent.IsSignaled());
    for (const std::string& s : TPlayerTestSeam::WantedStreamSpecs(p)) EXPECT_EQ(s, "");
    EXPECT_EQ(p.seek_by_bytes(), -1);
  }

  // Compares with the values Dirty wrote rather than the defaults; a reset that reached too far
  // would bring back volume 128 in place of 40, for example.
  void ExpectSettingsKept(TVIZezize& p) {
    EXPECT_TRUE(p.DisableAudio());
    EXPECT_EQ(p.AudioVolume(), 40);
    EXPECT_EQ(p.BackColor(), 0x102030u);
    EXPECT_EQ(p.VideoFilters(), "hflip");
    EXPECT_EQ(p.lowres(), 1);
    EXPECT_EQ(p.ShowMode(), smWaves);
  }
};

TEST_F(PlayerResetState, StopOutsideAnOpenResetsThePerOpenSettings) {
  TVIZezize p;
  Dirty(p);
  // Makes sure Dirty took effect. Otherwise the empty format expected after the reset would be
  // found without any reset having happened.
  ASSERT_EQ(p.ForceFormat(), "wav");
  p.ResetState();
  ExpectEveryStopReset(p);
  ExpectSettingsKept(p);
  EXPECT_EQ(p.ForceFormat(), "");
  // INT64_MIN marks a time that was not set; 0 could not, being a valid position.
  EXPECT_EQ(p.StartTime(), INT64_MIN);
  EXPECT_EQ(p.PlayTime(), INT64_MIN);
  EXPECT_EQ(p.RepeatType(), rtRewind);
  EXPECT_FALSE(p.VerticalFlip());
  EXPECT_EQ(p.audio_codec_name(), "");
  EXPECT_EQ(p.video_codec_name(), "");
  EXPECT_EQ(p.subtitle_codec_name(), "");
  EXPECT_EQ(p.SubtitleFile(), "");
}

TEST_F(PlayerResetState, StopInsideAnOpenKeepsThePerOpenSettings) {
  TVIZezize p;
  Dirty(p);
  // Puts the player in the state of an open under way without running one. This is the only
  // difference in setup from the test above, so the differing results come from it.
  TPlayerTestSeam::SetLoading(p, true);
  p.ResetState();
  ExpectEveryStopReset(p);
  ExpectSettingsKept(p);
  EXPECT_EQ(p.ForceFormat(), "wav");
  EXPECT_EQ(p.StartTime(), 1000000);
  EXPECT_EQ(p.PlayTime(), 2000000);
  EXPECT_EQ(p.RepeatType(), rtLoop);
  EXPECT_TRUE(p.VerticalFlip());
  EXPECT_EQ(p.audio_codec_name(), "flac");
  EXPECT_EQ(p.video_codec_name(), "mjpeg");
  EXPECT_EQ(p.subtitle_codec_name(), "dvdsub");
  EXPECT_EQ(p.SubtitleFile(), "clip.srt");
}

TEST_F(PlayerResetState, ForceFormatLooksTheNameUp) {
  TVIZezize p;
  // This call proves that something is thrown; the second one below only reads the text. Without
  // this check a missing exception would pass unnoticed, since the catch block would be skipped.
  EXPECT_THROW(p.SetForceFormat("no-such-format"), Exception);
  try {
    p.SetForceFormat("no-such-format");
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Unknown input format: no-such-format");
  }
  // The refused name must not be stored, so the format is still the initial empty one.
  EXPECT_EQ(p.ForceFormat(), "");
  p.SetForceFormat("wav");
  EXPECT_EQ(p.ForceFormat(), "wav");
  // An empty name is not an unknown format: it clears the forced one without throwing.
  p.SetForceFormat("");
  EXPECT_EQ(p.ForceFormat(), "");
}

// Counts every event a player raises.
struct EventCounter {
  // The audio, video and frame hooks share one counter, because the tests only ask whether any of
  // them was called.
  int position = 0, state = 0, openFailed = 0, fileOpen = 0, hooks = 0;
  // The handlers hold a pointer to this counter, so a copy made afterwards would not receive
  // further counts. A handler set later on the player replaces the one attached here.
  void Attach(TCustomPlayer& p) {
    p.SetOnPosition([this](TComponent*, std::int64_t) { ++position; });
    p.SetOnState([this](TComponent*, TPlayState) { ++state; });
    p.SetOnOpenFailed([this](TComponent*) { ++openFailed; });
    p.SetOnFileOpen([this](TComponent*, std::int64_t, int, int, int&, int&) { ++fileOpen; });
    p.SetOnAudioHook([this](TComponent*, std::int64_t, std::uint8_t*, int, int, int) { ++hooks; });
    p.SetOnVideoHook([this](TComponent*, TBitmap*, std::int64_t, bool&) { ++hooks; });
    p.SetOnFrameHook([this](TComponent*, TAVPicture*, int, int, int, std::int64_t) { ++hooks; });
  }
  // The counters only ever grow, so a total of 0 proves that none of the events was raised.
  int total() const { return position + state + openFailed + fileOpen + hooks; }
};

TEST(PlayerNothingOpen, OperationsChangeNothingAndRaiseNothing) {
  TVIZezize p;
  EventCounter events;
  events.Attach(p);
  // A new player already reports itself as paused. Resume and both kinds of toggling must leave
  // that as it is, which the checks of Paused and PlayState below confirm.
  p.Pause();
  p.Resume();
  p.TogglePause();
  p.StepToNextFrame();
  p.Seek(std::int64_t{0}, TSeekFlags{}, true);
  p.Seek(std::int64_t{1000}, TSeekFlags{sfByte}, false);
  p.Seek(2.5, TSeekFlags{sfBackward}, true);
  p.FlushQueue();
  p.ToggleAudioDisplay();
  // Unlike the start time, a stream index is not stored for later: with nothing open the three
  // indexes must still read -1 afterwards.
  p.SetAudioStreamIndex(1);
  p.SetVideoStreamIndex(0);
  p.SetSubtitleStreamIndex(2);
  p.SetStartTime(3000000);  // stores; the seek has nothing to act on
  // Both forms of Stop find the player stopped already, so neither may raise a state event.
  p.Stop(false);
  p.Stop(true);
  // Muting is a setting rather than an operation on an open media, so it is kept.
  p.SetMute(true);

  EXPECT_EQ(events.total(), 0);
  // Operations with nothing to act on are ignored silently, not reported as errors.
  EXPECT_EQ(p.LastErrMsg(), "");
  EXPECT_TRUE(p.Paused());
  EXPECT_EQ(p.PlayState(), psStop);
  EXPECT_EQ(p.QueueSize(), -1);
  EXPECT_EQ(p.AudioStreamIndex(), -1);
  EXPECT_EQ(p.VideoStreamIndex(), -1);
  EXPECT_EQ(p.SubtitleStreamIndex(), -1);
  EXPECT_EQ(p.CurrentPTS(), -1);
  EXPECT_EQ(p.CurrentPos(), -1);
  EXPECT_EQ(p.ShowMode(), smDefault);  // toggling the display needs an open media
  EXPECT_EQ(p.StartTime(), 3000000);
  EXPECT_TRUE(p.Mute());
}

TEST(PlayerNothingOpen, SettersStoreForTheNextOpen) {
  TVIZezize p;
  p.SetShowMode(smRDFT);
  p.SetSyncType(stExternal);
  p.SetPlaybackSpeed(1.5);
  p.SetAspectRatio(1.75f);
  EXPECT_EQ(p.ShowMode(), smRDFT);
  EXPECT_EQ(p.av_sync_type(), stExternal);
  // Set under one name and read under the other, here and above in the opposite direction, to show
  // that both reach the same value.
  p.Setav_sync_type(stVideo);
  EXPECT_EQ(p.SyncType(), stVideo);
  // 1.5 has an exact binary form, so a plain comparison is enough.
  EXPECT_EQ(p.PlaybackSpeed(), 1.5);
  EXPECT_FLOAT_EQ(p.AspectRatio(), 1.75f);
  p.SetAspectRatio(NAN);
  // NaN is accepted and stored as it is; it never equals itself, so only isnan can confirm it.
  EXPECT_TRUE(std::isnan(p.AspectRatio()));

  // Three different texts, so a setter that wrote to another stream's field would be noticed.
  p.Setwanted_video_stream_spec("v:1");
  p.Setwanted_audio_stream_spec("a:0");
  p.Setwanted_subtitle_stream_spec("s:2");
  EXPECT_EQ(p.wanted_video_stream_spec(), "v:1");
  EXPECT_EQ(p.wanted_audio_stream_spec(), "a:0");
  EXPECT_EQ(p.wanted_subtitle_stream_spec(), "s:2");
}

TEST(PlayerSurface, ColoursPackRedGreenBlueAndIgnoreTheHighByte) {
  TVIZezize p;
  // The first three cases light one colour byte each, which would reveal swapped channels. The
  // fourth fills the high byte too: 0xAB123456 loses its AB and reads back as 0x123456.
  const struct {
    std::uint32_t in, out;
  } cases[] = {{0x000000FF, 0x0000FF}, {0x0000FF00, 0x00FF00}, {0x00FF0000, 0xFF0000},
               {0xAB123456, 0x123456}, {0x00000000, 0x000000}};
  for (const auto& c : cases) {
    p.SetBackColor(c.in);
    p.SetWaveColor(c.in);
    // The hex switch affects only the input value printed after a failure.
    EXPECT_EQ(p.BackColor(), c.out) << std::hex << c.in;
    EXPECT_EQ(p.WaveColor(), c.out) << std::hex << c.in;
  }
}

TEST(PlayerSurface, AudioVolumeStaysWithinItsRange) {
  TVIZezize p;
  // Values outside 0 to 128 are clamped, not wrapped. Cut down to a byte, 1000 would become 232
  // and -1 would become 255, whereas the expected results are 128 and 0.
  const struct {
    int in, out;
  } cases[] = {{0, 0}, {64, 64}, {128, 128}, {129, 128}, {1000, 128}, {-1, 0}};
  for (const auto& c : cases) {
    p.SetAudioVolume(c.in);
    EXPECT_EQ(int(p.AudioVolume()), c.out) << c.in;
  }
}

TEST(PlayerSurface, EnumerationOrdinalsAndSeekFlagBits) {
  // Checked while compiling, so inserting or reordering an enumerator stops the build instead of
  // quietly changing the number behind a name.
  static_assert(psPlay == 0 && psPause == 1 && psResume == 2 && psStep == 3 && psStop == 4 && psEnd == 5);
  static_assert(rtNone == 0 && rtStop == 1 && rtLoop == 2 && rtPause == 3 && rtRewind == 4);
  static_assert(smDefault == 0 && smVideo == 1 && smWaves == 2 && smRDFT == 3 && smNone == 4);
  static_assert(sfBackward == 0 && sfByte == 1 && sfAny == 2 && sfFrame == 3);
  static_assert(adDefault == 0 && adDirectSound == 1 && adWaveOut == 2 && adDummy == 3 && adDisk == 4);
  static_assert(vdDefault == 0 && vdDirectDraw == 1 && vdGDI == 2 && vdDummy == 3 && vdHost == 4);
  static_assert(stAudio == 0 && stVideo == 1 && stExternal == 2);
  // The enumerators are bit positions, not masks: sfBackward is 0 and yields 1, sfFrame is 3 and
  // yields 8.
  EXPECT_EQ(TSeekFlags{sfBackward}.Bits(), AVSEEK_FLAG_BACKWARD);
  EXPECT_EQ(TSeekFlags{sfByte}.Bits(), AVSEEK_FLAG_BYTE);
  EXPECT_EQ(TSeekFlags{sfAny}.Bits(), AVSEEK_FLAG_ANY);
  EXPECT_EQ(TSeekFlags{sfFrame}.Bits(), AVSEEK_FLAG_FRAME);
  // Combines bits 0 and 2 into 1 | 4 = 5. The extra parentheses keep the macro from splitting its
  // arguments at the comma inside the braces.
  EXPECT_EQ((TSeekFlags{sfBackward, sfAny}.Bits()), AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
  EXPECT_TRUE(TSeekFlags{}.Empty());

  const struct {
    TAudioDriver d;
    const char* name;
  } audio[] = {{adDefault, nullptr}, {adDirectSound, "pulse"}, {adWaveOut, "alsa"}, {adDummy, "dummy"}, {adDisk, "disk"}};
  // The default driver has a null name rather than an empty one; EXPECT_STREQ accepts null and
  // matches it only with null.
  for (const auto& a : audio) EXPECT_STREQ(AudioDriverName(a.d), a.name) << int(a.d);
  const struct {
    TVideoDriver d;
    const char* name;
  } video[] = {{vdDefault, nullptr}, {vdDirectDraw, "x11"}, {vdGDI, "fbcon"}, {vdDummy, "dummy"}, {vdHost, "dummy"}};
  // The host driver shares the name "dummy" with the dummy driver, so the name alone cannot tell
  // the two apart.
  for (const auto& v : video) EXPECT_STREQ(VideoDriverName(v.d), v.name) << int(v.d);
}

// Clearing the ring at an open or in the destructor must wake an event thread that waits on it, so that
// it looks again and finds nothing instead of sleeping out its wait.
TEST(PlayerSurface, ClearingTheEventRingEmptiesItAndWakesTheReader) {
  TPlayEventRing ring;
  // Differing positions and a filled slot between them stand for pending entries. Clear must reset
  // the slot as well as both positions.
  ring.Head = 3;
  ring.Tail = 7;
  ring.Entries[4] = {2, psPause};
  // The event has to start unsignalled, or the final check could not show that Clear was what set
  // it.
  ASSERT_FALSE(ring.Event.IsSignaled());
  ring.Clear();
  EXPECT_EQ(ring.Head, 0);
  EXPECT_EQ(ring.Tail, 0);
  EXPECT_EQ(ring.Entries[4].Kind, 0);
  EXPECT_EQ(ring.Entries[4].Value, 0);
  EXPECT_TRUE(ring.Event.IsSignaled());
}

// A failed open is reported by the thread that ran it, and the picture size and format context are
// written by the playback threads, while the host reads them. Under the thread sanitizer an unguarded
// field fails here; elsewhere a torn text shows up as a value nobody wrote.
TEST(PlayerThreads, HostReadsWhatPlaybackThreadsWrite) {
  TVIZezize p;
  const TLogLevel savedLevel = GetLogger()->LogLevel();
  // Quiet keeps the thousands of reported errors out of the log. The logger is shared with other
  // tests, so its level is put back once the thread has ended.
  GetLogger()->SetLogLevel(llQuiet);
  // The texts differ in length and content, so a string caught halfway through a change would
  // match neither. The long one also exceeds the small buffer that common string implementations
  // keep inside the object.
  const std::string texts[] = {std::string(300, 'a'), "Failed to open file \"x\" or configure filtergraph"};
  std::atomic<bool> done{false};
  TEngineContext& engine = TPlayerTestSeam::Engine(p);
  std::thread playback([&]() {
    // Even rounds write the long text and a null context, odd rounds the short text and the marker
    // pointer. The last round is 2999, an odd one, which fixes the final values checked below.
    for (int i = 0; i < 3000; ++i) {
      p.ReportError(texts[i % 2]);
      engine.FrameWidth = i;
      engine.FrameHeight = i;
      // The player's address serves only as a recognisable marker here; the reader compares the
      // pointer and does not follow it.
      engine.FormatContext = (i % 2) ? reinterpret_cast<::AVFormatContext*>(&p) : nullptr;
    }
    // Set after the last write, so the reading loop goes on for as long as the values are
    // changing.
    done = true;
  });
  // Mismatches are counted and checked once at the end, since the loop may turn a great many
  // times.
  int bad = 0;
  while (!done) {
    const std::string text = p.LastErrMsg();
    // An empty text is valid too: the reader may get here before the first error is reported.
    bad += !(text.empty() || text == texts[0] || text == texts[1]);
    // Width and height are written one after the other, so they may differ for a moment; each is
    // therefore checked only by itself.
    bad += p.FrameWidth() < 0 || p.FrameHeight() < 0;
    const void* context = p.AVFormatContext();
    bad += !(context == nullptr || context == &p);
  }
  // After the join nothing writes any more, so the checks below see the values of the last round.
  playback.join();
  GetLogger()->SetLogLevel(savedLevel);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(p.LastErrMsg(), texts[1]);
  EXPECT_EQ(p.FrameWidth(), 2999);
}

TEST(PlayerDestruction, ClearsHandlersAndRaisesNothing) {
  auto owner = std::make_unique<TComponent>();
  auto* p = new TVIZezize(owner.get());
  EventCounter events;
  events.Attach(*p);
  // Counts the living handlers: each of the two lambdas below holds a copy, which with this one
  // makes 3. The count can fall back to 1 only when both handlers have been destroyed.
  auto token = std::make_shared<int>(0);
  // Replaces the state handler that Attach installed, so events are still counted while the token
  // follows the handler's lifetime.
  p->SetOnState([&events, token](TComponent*, TPlayState) { ++events.state; });
  p->SetOnPosition([&events, token](TComponent*, std::int64_t) { ++events.position; });
  ASSERT_EQ(token.use_count(), 3);
  // Destroys the player while the counter still exists, so an event raised during destruction
  // would be counted.
  owner.reset();  // the owner frees the player
  EXPECT_EQ(events.total(), 0);
  EXPECT_EQ(token.use_count(), 1);  // the handlers are gone with the player
}

}  // namespace
}  // namespace vantor
