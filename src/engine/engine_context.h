#pragma once
// TEngineContext: everything the playback engine reads of the player, and the only way it reaches it.
//
// The player's façade (TPlayback, playback.h) owns one context for the player's whole life; the
// player never touches it otherwise. At every open the façade copies the player's settings into
// `Settings` with one assignment (a playback never reads a setting the host may change meanwhile),
// copies its SDL entry table into `SDL`, and points `Host` at the player. Values the host may change
// while a media plays are atomics here ("live"), written through the façade by the player's setters
// and read by the engine at its next pass.
//
// Threads and guards:
//   - Settings, SDL, Host, Options, ScreenHandle, HeadlessVideo, HostOutput: written by the opening (main) thread
//     before the engine starts, read-only while a playback runs;
//   - StateLock guards the published state (VideoState, VideoStateCB); it is held only to copy or
//     swap a pointer, never while calling anything;
//   - DataLock: the play loop around each refresh and each SDL event; Stop's wait takes it only with
//     time-outs; control calls do not take it;
//   - UpdateRectLock: video-mode changes and screen updates (play thread, paint from the host);
//   - DisplayRectLock: DisplayRect (display code writes, any thread reads);
//   - lock order where two are taken: DataLock, then UpdateRectLock, then DisplayRectLock;
//   - the rest is atomic and says which thread writes it.
// Log delivery may wait for the main thread; a thread holding UpdateRectLock or DisplayRectLock (which
// the main thread takes in paint handling and coordinate mapping), or SDL's audio thread, never logs.
// DataLock may be held while logging: the main thread only ever takes it with time-outs.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/engine_sdl.h"
#include "engine/osd.h"
#include "engine/playback_host.h"
#include "platform/sync.h"
#include "support/av_picture.h"
#include "support/playback_types.h"

extern "C" {
#include <libavcodec/packet.h>
}

struct AVFormatContext;
struct AVInputFormat;

namespace vantor {

class TFFOptions;
struct TVideoState;

struct TEngineContext {
  // --- written by the opening thread before the engine starts; read-only while it runs
  TEngineHost* Host = nullptr;
  TPlayerSDL SDL;
  TEngineSettings Settings;
  TFFOptions* Options = nullptr;
  THandle ScreenHandle = 0;
  bool HeadlessVideo = false;  // SDL's dummy video driver: ask for a 32-bit surface
  bool HostOutput = false;     // the host paints: each picture shown is published for it (host_output)
  int fs_screen_width = 0;
  int fs_screen_height = 0;
  AVPacket flush_pkt{};  // data points at flush_pkt itself

  // --- live values: the player's setters write them, the engine reads them at its next pass
  std::atomic<float> AspectRatio{0};
  std::atomic<std::uint32_t> BackColor{0};
  std::atomic<std::uint32_t> WaveColor{0xFFFFFF};
  std::atomic<int> AudioVolume{128};
  std::atomic<bool> Mute{false};
  std::atomic<bool> Deinterlace{false};  // the video thread turns it off after a failure
  std::atomic<int> ReadTimeout{30000};   // milliseconds

  // --- the published state
  TCriticalSection StateLock;
  std::shared_ptr<TVideoState> VideoState GUARDED_BY(StateLock);    // set when the component may use it
  std::shared_ptr<TVideoState> VideoStateCB GUARDED_BY(StateLock);  // set while an open or the input is alive
  std::shared_ptr<TVideoState> CurrentState() {
    TCriticalSectionGuard guard(StateLock);
    return VideoState;
  }
  bool HasState() {
    TCriticalSectionGuard guard(StateLock);
    return VideoState != nullptr;
  }

  // --- run-time values shared between threads
  std::atomic<AVFormatContext*> FormatContext{nullptr};  // opening / demultiplexing thread
  std::atomic<std::int64_t> LastRead{INT64_MAX};          // time of the blocking call in progress; 0 cancels
  // Set by a stop that came while an open was under way (main thread, under StateLock); cleared by the
  // next open before its thread starts. Unlike LastRead it outlives the blocking call it interrupts,
  // which a library call may take for an end of input and carry on after.
  std::atomic<bool> OpenCanceled{false};
  std::atomic<int> FrameWidth{0};                         // play thread, when an overlay is allocated
  std::atomic<int> FrameHeight{0};
  std::atomic<bool> Seeking{false};
  std::atomic<int> default_width{640};  // opening thread, play thread
  std::atomic<int> default_height{480};
  std::atomic<int> seek_by_bytes{-1};    // opening thread
  std::atomic<int> infinite_buffer{-1};  // opening thread
  std::atomic<int> ScreenWidth{0};       // play thread (resize, OnFileOpen) and the opener
  std::atomic<int> ScreenHeight{0};
  std::atomic<SDL_Surface*> screen{nullptr};  // play thread
  std::atomic<bool> PositionUpdateReq{false};  // a decoder drained: report the final position
  // Figures the engine keeps anyway, for the command-line player's statistics.
  std::atomic<std::int64_t> OpenStartTime{0};         // av_gettime_relative at Open
  std::atomic<std::int64_t> FirstPictureTime{0};      // av_gettime_relative at the first picture shown
  // The open's steps, av_gettime_relative when each first ended (0: not yet), written once per open by
  // the thread that does the step (stamp_open_step): the input opened, its stream information read
  // and the stream components opened (opening thread), the first packet read (demultiplexing thread),
  // the first picture decoded and the first video graph built (video thread).
  std::atomic<std::int64_t> InputOpenedTime{0};
  std::atomic<std::int64_t> StreamInfoTime{0};
  std::atomic<std::int64_t> ComponentsOpenedTime{0};
  std::atomic<std::int64_t> FirstPacketTime{0};
  std::atomic<std::int64_t> FirstDecodedTime{0};
  std::atomic<std::int64_t> GraphBuiltTime{0};
  std::atomic<std::int64_t> PicturesShown{0};
  std::atomic<double> AVDiffSum{0};                   // |video clock - master clock| at each picture shown
  std::atomic<double> AVDiffMax{0};
  std::atomic<std::int64_t> AVDiffCount{0};

  // --- locks and signals
  TMutexObj DataLock;
  // Makes "look at paused, then toggle it" one step: the host's pause, resume, step and stop, and the
  // play thread's pause after a step. Taken after DataLock where both are held; nothing is taken under it.
  TCriticalSection PauseLock ACQUIRED_AFTER(DataLock);
  // Opening and closing stream components and the input: a host's stream switch, and its seeks that
  // read the input, against the demultiplexing thread releasing them at the end of a playback. Taken
  // alone.
  TCriticalSection StreamLock;
  TCriticalSection UpdateRectLock ACQUIRED_AFTER(DataLock);
  TCriticalSection DisplayRectLock ACQUIRED_AFTER(UpdateRectLock);
  TRect DisplayRect GUARDED_BY(DisplayRectLock);
  TEvent SeekEvent{true, true};
  TEvent PictEvent{true, true};
  // --- SDL's own window (no host window): what the host asks for while it plays, applied by the play
  // thread at kWindowEvent (window_mode.h)
  TCriticalSection WindowLock;
  std::string Caption GUARDED_BY(WindowLock);  // the open, then the host's thread; empty: the component's name
  std::atomic<bool> FullScreen{false};          // the host's thread (and the open, from the settings)
  std::atomic<int> WindowedWidth{0};            // play thread: the window's size before full screen
  std::atomic<int> WindowedHeight{0};
  // The on-screen display: set from any thread, drawn by the play thread (osd.h).
  TOnScreenDisplayPtr Osd = make_on_screen_display();

  // Set by whoever pushes one of the player's SDL events (any thread): the play thread's pause
  // between two refreshes ends on it, so that a stop or an overlay request is served at once
  // rather than at the next refresh.
  TEvent EventPushed{false, false};
};

// SDL user events of the player (SDL 1.2 numbering).
constexpr int kAllocEvent = 24;    // SDL_USEREVENT: allocate the overlay of the picture being queued
constexpr int kQuitEvent = 26;     // SDL_USEREVENT + 2
constexpr int kRefreshEvent = 27;  // SDL_USEREVENT + 3
constexpr int kWindowEvent = 28;   // SDL_USEREVENT + 4: apply the window requests (caption, full screen)

// Queues one of the player's events for the play thread and ends its pause between refreshes. Any
// thread.
void push_player_event(TEngineContext* ctx, SDL_Event& event);
void push_quit_event(TEngineContext* ctx, TVideoState* is);
void push_refresh_event(TEngineContext* ctx, TVideoState* is);

// Marks the end of one of the open's steps (one of the context's step times) unless it was marked
// since the open: a later packet, picture or graph of the same playback keeps the first time.
void stamp_open_step(std::atomic<std::int64_t>& step);

}  // namespace vantor
