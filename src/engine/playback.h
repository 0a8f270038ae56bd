#pragma once
// TPlayback: the player's one door into the engine. It owns the engine context (settings copy, locks,
// signals, published state, run-time values) and offers what the player does with a playback: open
// and close it, steer it (pause, step, seeks, stream switches, show mode and the live values), read
// it (position, clocks, stream indexes, figures), reach its filter graphs, capture its picture, and
// run the play thread's share of the work (waiting for SDL events between refreshes, resizes,
// overlays). The player never reads a field of the engine's state: where it keeps a state alive it
// holds it as an opaque TPlaybackState.
//
// Threads: each call names its thread where it matters; the controls are safe from any thread (they
// take a reference to the current state first, so a teardown on the play thread cannot free it
// underneath, and do nothing without a state). Locks are the context's (engine_context.h), with its
// order: DataLock, then UpdateRectLock, then DisplayRectLock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/playback_host.h"
#include "platform/sync.h"
#include "support/host_picture.h"
#include "support/playback_types.h"

struct AVFilterGraph;
union SDL_Event;

namespace vantor {

struct TEngineContext;
struct TPlayerSDL;
class TFFOptions;
class TFormatConverter;

// A playback's state, opaque to the player.
using TPlaybackState = std::shared_ptr<TVideoState>;

// What an open hands the engine besides the settings: the run-time values the engine starts from.
struct TPlaybackStart {
  std::string FileName;
  bool Paused = false;
  bool Wait = true;  // the open returns once the streams are open (false: it goes on in its own thread)
  THandle ScreenHandle = 0;
  TEngineHost* Host = nullptr;
  const TPlayerSDL* SDL = nullptr;
  TFFOptions* Options = nullptr;  // the playback's own copy of the option store
  bool HeadlessVideo = false;     // SDL's dummy video driver: ask for a 32-bit surface
  bool HostOutput = false;        // the host paints the pictures (HostPicture); implies HeadlessVideo
  // The wanted-stream texts are being reset (a teardown left that to the host's thread): the
  // playback must not use them.
  bool DropWantedStreams = false;
  float AspectRatio = 0;
  std::uint32_t BackColor = 0, WaveColor = 0xFFFFFF;
  int AudioVolume = 128;
  bool Mute = false;
  int ReadTimeout = 30000;
  int ScreenWidth = 0, ScreenHeight = 0;
};

// The figures the engine keeps anyway (the command-line player's statistics).
// The figures behind the player's TPlaybackStats.
struct TPlaybackFigures {
  std::int64_t Shown = 0;         // pictures shown
  std::int64_t DropsEarly = 0;    // dropped before queueing (of the last playback after its end)
  std::int64_t DropsLate = 0;     // dropped at display
  double FirstPictureMs = -1;     // from Open/TryOpen to the first picture shown; -1 before it
  // From Open/TryOpen to the end of each step of the open, its first time (-1: not reached): the
  // input opened, stream information read, stream components opened, video filter graph built,
  // first packet read, first picture decoded.
  double OpenMs = -1, InfoMs = -1, ComponentsMs = -1, GraphMs = -1, FirstPacketMs = -1, FirstDecodedMs = -1;
  double AVMeanMs = 0, AVMaxMs = 0;  // |video clock - master clock| at each picture shown
  int DisplayWidth = 0, DisplayHeight = 0;  // the rectangle the last picture was shown in
};

// One reading of the playback position (play thread).
struct TPositionReading {
  std::int64_t Pos = 0;       // microseconds from the media's start, inside the media
  std::int64_t BytePos = -1;  // byte position of what is shown or heard (-1: unknown)
  bool AtEnd = false;         // Pos was clamped to the duration
};

// What the play thread does with an SDL event after the playback has handled its part of it: nothing
// more, quit (tear the playback down), deliver a key, tear down after a failure (logged), or leave
// (the playback was torn down while the event was handled), or deliver a mouse button or move.
// A mouse button pressed or the mouse moved in SDL's window: the player hands them on like keys.
enum class TPlaybackEventResult { Handled, Quit, KeyDown, Failed, Ended, MouseDown, MouseMove };

class TPlayback {
public:
  TPlayback();
  ~TPlayback();
  TPlayback(const TPlayback&) = delete;
  TPlayback& operator=(const TPlayback&) = delete;

  // ---- the context itself (tests reach it through the player's test seam)
  TEngineContext& Context();
  // The settings the playback running now was opened with.
  const TEngineSettings& Settings() const;

  // ---- open and close (the opener's thread, unless named)
  // Marks the start of an open for the time-to-first-picture figure.
  void BeginOpen();
  // Forgets the rectangle the last picture was shown in.
  void ClearDisplayRect();
  // Before the open is marked as under way: the screen size SDL reports, for a full-screen mode (0 x 0:
  // none), and no cancel left from before (a stop that comes once the open is under way leaves one,
  // which the open must keep).
  void PrepareOpen(int fullScreenWidth, int fullScreenHeight);
  // Copies the settings (one assignment) and the run-time values into the context and opens the
  // media; true when the open succeeded (or, without waiting, has started).
  bool Open(const TEngineSettings& settings, const TPlaybackStart& start);
  // Closes the current playback (any thread that may tear it down: the play thread, a forced stop);
  // keeps its drop counters for the figures. False when there was none.
  bool Close();
  // Closes `is` (a failed open's report) and unpublishes it.
  void Free(const TPlaybackState& is);
  // The run-time values back to "nothing playing" (screen, frame size, byte seeks, buffering, the
  // seek signal).
  void ResetRunValues();
  // Wakes whoever waits for a seek's end or a picture: the playback is gone.
  void SignalEnd();

  // ---- the published state
  TPlaybackState CurrentState() const;
  bool HasState() const;
  // An open is under way or the input of a playback is still alive.
  bool Opening() const;
  // Tells an open under way to abort, whatever the read time-out.
  void AbortOpening();
  // A stop without a published state: cancels a blocking read of an open, aborts an open whose input
  // is already open, or (while `tryingOpen`) leaves a cancel that the open looks at.
  void CancelOpen(bool tryingOpen);

  // ---- control (any thread)
  bool Pause();   // true when it paused a playing media
  bool Resume();  // true when it resumed a paused one
  // The new pause state (0 or 1); -1 without a playback.
  int TogglePause();
  // True when a step starts (none was pending).
  bool StepToNextFrame();
  // Ends a pause and a pending step before `is` is stopped.
  void Unpause(const TPlaybackState& is);
  // Absolute seek in microseconds from the media's start (bytes with sfByte in `flags`). `exact`: the
  // picture shown at the target is shown, not the key frame the libraries land on (never for bytes).
  void Seek(std::int64_t pts, int flags, bool bytes, bool wait, bool exact = false);
  // Relative seek by seconds (an estimate in bytes with sfByte).
  void SeekBy(double delta, int flags, bool bytes, bool wait, bool exact = false);
  // One picture back from the one on screen, through an exact seek. False, asking nothing, when no
  // picture is shown, it is the stream's first, or a seek is under way.
  bool CanStepBack() const;
  bool StepBack(bool wait);
  void FlushQueue();
  // The show mode after the current one in the audio-display cycle; -1 without a playback.
  int NextShowMode() const;
  bool Paused() const;  // also true without a playback
  bool PausedPlaying() const;  // a playback exists and is paused
  int QueueSize() const;   // packets queued for audio and video; -1 without a playback
  // The open stream of a media type (AVMEDIA_TYPE_*: 0 video, 1 audio, 3 subtitle); -1 without one.
  int StreamIndex(int type) const;
  void SwitchStream(int type, int index);
  void SetShowMode(TShowMode mode);
  void SetSyncType(Tav_sync_type type);
  void SetPlaybackSpeed(double speed);
  void SetAspectRatio(float value);
  void SetBackColor(std::uint32_t color);
  void SetWaveColor(std::uint32_t color);
  void SetAudioVolume(int volume);
  void SetMute(bool mute);
  // SDL's own window (no host window), applied by the play thread at its next event; without a
  // playback, at the next open (which starts from the settings' caption and full-screen flag).
  void SetWindowCaption(const std::string& caption);
  void SetFullScreen(bool on);
  bool FullScreen() const;
  // The on-screen display (osd.h): `text` for `duration_ms` over the picture, with a progress bar
  // filled to `progress` (0..1; negative: none). Any thread.
  void ShowOSD(const std::string& text, int duration_ms, double progress);
  bool Deinterlace() const;
  void SetDeinterlace(bool on);
  void SetReadTimeout(int ms);
  int seek_by_bytes() const;
  void Setseek_by_bytes(int v);
  int infinite_buffer() const;
  void Setinfinite_buffer(int v);

  // ---- readings (any thread)
  bool Seeking() const;
  int FrameWidth() const;
  int FrameHeight() const;
  int ScreenWidth() const;
  int ScreenHeight() const;
  void SetScreenSize(int width, int height);
  void SetScreenWidth(int width);
  void SetScreenHeight(int height);
  ::AVFormatContext* FormatContext() const;
  // The input of the current playback (nullptr: none).
  ::AVFormatContext* InputContext() const;
  TRect DisplayRect() const;
  TPlaybackFigures Figures() const;
  // What OnFileOpen reports: the duration (0 for a picture sequence) and the video size (-1 x -1:
  // none). False without a playback.
  bool OpenedMedia(std::int64_t& duration, int& width, int& height) const;
  // The position (play thread, under DataLock). False when there is nothing to report: no playback,
  // a picture sequence, no clock yet, or (once a position was reported, `lastPTS` is not kNoPTSValue)
  // a clock that still reads from before the latest seek or flush.
  bool ReadPosition(std::int64_t lastPTS, TPositionReading& out) const;
  // Whether `is` still reads its input (the stop's bounded wait gives up sooner then).
  static bool Reading(const TPlaybackState& is);

  // ---- the play thread
  TMutexObj& DataLock();
  TCriticalSection& UpdateRectLock();
  // Waits for the next SDL event, refreshing the display while none is pending. False when the
  // playback was torn down meanwhile (a forced stop).
  bool WaitForEvent(const TPlaybackState& is, SDL_Event* event);
  // The playback's part of an event: resizes, exposures, refreshes and overlay allocation. Under
  // DataLock.
  TPlaybackEventResult HandleEvent(const TPlaybackState& is, const SDL_Event& event);
  // Queues one of the player's events for the play thread (any thread).
  void PushEvent(SDL_Event& event);
  void PushQuit(const TPlaybackState& is);
  // The screen surface is gone (SDL is quitting); under UpdateRectLock.
  void ClearScreen();

  // ---- filter graphs: runs `call` on the video or audio graph under that graph's lock; false, without
  // calling it, when the playback has no such graph. The main thread serves its queued calls while it
  // waits for the lock.
  bool WithFilterGraph(bool video, const std::function<void(AVFilterGraph*)>& call);
  // A command to a graph inside `WithFilterGraph`'s call, at once or at a media time: the libraries'
  // answer, and the system's own filters kept in step with it.
  static int SendGraphCommand(AVFilterGraph* graph, const char* target, const char* cmd, const char* arg, char* res,
                              int res_len, int flags);
  static int QueueGraphCommand(AVFilterGraph* graph, const char* target, const char* cmd, const char* arg, int flags,
                               double ts);

  // ---- the host that paints (any thread): the newest picture published, or null.
  THostPictureRef HostPicture() const;

  // ---- frame capture (the caller's thread): the picture on screen into `converter`'s bitmap, which
  // the caller has locked and serialises. Black of the video size before the first picture; 0 x 0
  // with `pts` -1 without a video; `pts` is the picture's time in microseconds (-1 before one shown).
  void CapturePicture(TFormatConverter* converter, std::int64_t& pts);

  // ---- for the hooks (the engine's threads hand them the state)
  // Microseconds from the media's start; kNoPTSValue when `pts` is NaN.
  static std::int64_t MediaTime(const TVideoState* is, double pts);
  // The audio device's rate and channel count.
  static void AudioOutputFormat(const TVideoState* is, int& freq, int& channels);

private:
  void PushWindowEvent();
  std::unique_ptr<TEngineContext> FContext;
  // The drop counters of the last playback, kept at its end (Close).
  std::atomic<std::int64_t> FLastDropsEarly{0};
  std::atomic<std::int64_t> FLastDropsLate{0};
};

}  // namespace vantor
