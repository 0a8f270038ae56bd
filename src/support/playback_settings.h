#pragma once
// The per-open settings of a playback. They live below the engine, like the playback types beside
// them, because the player's public header keeps its settings in one and the engine reads the copy an
// open takes; engine headers are never installed.
#include <cstdint>
#include <string>

#include "support/playback_types.h"

struct AVInputFormat;

namespace vantor {

// The per-open settings. The player keeps one (its property setters write into it; FileName is the
// media of the last successful open) and an open copies it whole into the engine's context, where it
// stays as it was when that open began (FileName: the media being opened).
struct TEngineSettings {
  std::string FileName;
  const AVInputFormat* ForceFormat = nullptr;
  bool DisableAudio = false;
  bool DisableVideo = false;  // the engine's copy is also set by DisableDisplay
  bool DisableSubtitle = false;
  bool DisableDisplay = false;
  std::string WantedStreamSpec[7];  // media type -1 .. 5 at index type + 1
  std::int64_t start_time = kNoPTSValue;  // the open seeks there first
  bool ExactStart = false;  // ... and shows the picture shown there (an exact seek)
  bool genpts = false;
  bool fast = false;
  int lowres = 0;
  int decoder_reorder_pts = -1;
  int framedrop = -1;
  std::string audio_codec_name, video_codec_name, subtitle_codec_name;
  std::string SubtitleFile;  // text subtitles read at open, shown instead of the file's own
  double rdftspeed = 0.02;
  std::string AudioFilters;
  bool DisableAudioFilter = false;
  bool DisableVideoFilter = false;
  bool ResetFilterAfterSeeking = false;
  bool VerticalFlip = false;
  bool AutoRotate = true;
  bool CheckIOEOF = true;
  bool CheckIOERR = true;
  bool NegativeOneAsEOF = true;
  bool CheckReadPause = false;
  bool is_full_screen = false;
  bool OpenInCallerThread = false;
  bool TriggerEventInMainThread = true;
  bool UseAudioPosition = false;
  std::int64_t PositionInterval = 30000;
  std::int64_t PlayTime = kNoPTSValue;
  TRepeatType RepeatType = rtRewind;
  Tav_sync_type SyncType = stAudio;
  TShowMode ShowMode = smDefault;
  double PlaybackSpeed = 1.0;
  bool UseSoundTouch = true;
  int SoundTouchVer = 0;  // the tempo library's version id; 0 when it is not loaded
  std::string WindowCaption;  // of SDL's own window (no host window); empty: the component's name
};

}  // namespace vantor
