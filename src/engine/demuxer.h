#pragma once
// The demultiplexing thread: opens the input (unless the opener did), keeps the packet queues filled,
// carries out pause, seek and flush requests, and on its way out closes the stream components and the
// input.
//
// Each pass of its loop is one thread_work(): a pause change, then a seek or a flush (execute_seek),
// the attached picture, then either a wait for room in the queues or one read_packet().
#include <atomic>
#include <cstdint>
#include <string>

#include "engine/engine_context.h"
#include "engine/sdl_sync.h"
#include "platform/sync.h"
#include "platform/thread_annotations.h"

struct AVFormatContext;
struct AVInputFormat;

namespace vantor {

struct TVideoState;

// A seek the host asked for. Only one is carried out at a time: a request while one is pending is
// dropped. The last request's target stays readable after it is carried out.
struct TSeekRequest {
  bool pending = false;  // asked for, and the demultiplexing thread has not finished it yet
  std::int64_t pos = 0;  // the target: microseconds, or bytes with AVSEEK_FLAG_BYTE
  std::int64_t rel = 0;  // the step that led there; the search is bounded on its side
  int flags = 0;         // AVSEEK_FLAG_*
};

// The demultiplexer's part of the state (TVideoState::demux).
//
// Threads:
//   - opening thread (the demultiplexing thread, or the opener when the open runs on the caller's
//     thread), before the state is published: ic, iformat, filename, realtime, StartTime, FileDuration,
//     IsImage2, IsDevice; other threads only read them afterwards. ic is freed by release_input under
//     ctx->StreamLock, which a host's call that reads the input holds too;
//   - open_video_state (before the thread starts): wait_for_stream_opened, open_in_caller_thread;
//     read_tid, which close_video_state joins;
//   - the demultiplexing thread alone: last_paused, IOEOFLog, IOERRLog;
//   - the demultiplexing thread, read by others (atomics): read_done, FileOpened, eof, EndEventDone,
//     Reading, read_pause_return; ReadTimedOut is also set by the interrupt check on the thread in a
//     blocking call;
//   - any thread asks, the demultiplexing thread carries out and clears: seek (under SeekLock),
//     flush_req, queue_attachments_req; continue_read_thread wakes the thread from its waits.
struct TDemuxer {
  // --- the input (opening thread; see above)
  AVFormatContext* ic = nullptr;
  const AVInputFormat* iformat = nullptr;
  std::string filename;
  std::atomic<int> realtime{0};
  std::int64_t StartTime = 0;
  std::int64_t FileDuration = -1;
  int IsImage2 = 0;
  int IsDevice = 0;
  std::atomic<int> FileOpened{0};  // 1 open, -1 failed (report pending), -2 failure reported
  int wait_for_stream_opened = 0;
  int open_in_caller_thread = 0;

  // --- the read thread
  SDL_Thread* read_tid = nullptr;
  std::atomic<int> read_done{0};  // the demultiplexing thread has returned
  TSDLCond continue_read_thread;

  // --- requests, carried out by the demultiplexing thread. The seek's lock is taken alone or under a
  // packet queue's mutex (the video thread tests for a pending seek there); nothing is taken under it.
  mutable TCriticalSection SeekLock;
  TSeekRequest seek GUARDED_BY(SeekLock);
  std::atomic<int> flush_req{0};
  std::atomic<int> queue_attachments_req{0};

  // --- pause, flush and end-of-file state (demultiplexing thread)
  int last_paused = 0;
  std::atomic<int> read_pause_return{0};
  std::atomic<int> eof{0};
  std::atomic<int> EndEventDone{0};
  std::atomic<int> Reading{0};
  // Set by the interrupt check when the read time-out ends a blocking call (on the thread in that
  // call); cleared by the demultiplexing thread before each read. The error a demuxer returns may
  // not show the interruption (a packet cut short comes back as a corrupt one).
  std::atomic<int> ReadTimedOut{0};
  int IOEOFLog = 0, IOERRLog = 0;

  // The seek asked for last (pending or carried out). Any thread.
  TSeekRequest SeekRequest() const EXCLUDES(SeekLock) {
    TCriticalSectionGuard guard(SeekLock);
    return seek;
  }
  bool SeekPending() const EXCLUDES(SeekLock) {
    TCriticalSectionGuard guard(SeekLock);
    return seek.pending;
  }
};

// Thread body; `arg` is the TVideoState. Started by open_video_state, joined by close_video_state.
int demux_thread(void* arg);

// Closes the stream components and the input; a non-zero `ret` (the failure that ends the reading)
// asks the play thread to quit, and an open that never succeeded starts the failure report. Shared by
// the demultiplexing thread's exit and a failed open on the opener's thread.
void release_input(TEngineContext* ctx, TVideoState* is, int ret);

}  // namespace vantor
