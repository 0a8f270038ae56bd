#pragma once
// The video and audio filter graphs between a buffer source and a buffer sink. Filters the system
// inserts carry fixed instance names ("player_" + filter), which filter commands address.
#include "engine/engine_context.h"
#include "platform/sync.h"
#include "platform/thread_annotations.h"

extern "C" {
#include <libavfilter/avfilter.h>
}

namespace vantor {

struct TVideoState;

// The filter graphs' part of the state (TVideoState::filters).
//
// A graph is not safe for two threads at once: a command may free what filtering uses (a scale
// command replaces the scaler, an enable command the expression). Each lock is held by its decoding
// thread while the graph takes in or gives out a frame and while it frees or replaces the graph, and
// by a filter command (any thread) while it uses the graph. The decoding thread may log while it
// holds the lock, and logging may wait for the main thread: the main thread never blocks on these
// locks, it serves its calls while it waits. No thread holds both; nothing else is taken under them.
//
// The ends of the graphs are set by the thread that builds the graph (video thread; opening or audio
// thread) and used only by the decoding thread of the stream.
struct TFilterGraphs {
  AVFilterContext* in_video_filter = nullptr;
  AVFilterContext* out_video_filter = nullptr;
  AVFilterContext* in_audio_filter = nullptr;
  AVFilterContext* out_audio_filter = nullptr;
  TCriticalSection VideoFilterLock;
  TCriticalSection AudioFilterLock;
  AVFilterGraph* FilterGraph GUARDED_BY(VideoFilterLock) = nullptr;  // the video graph in use (video thread)
  AVFilterGraph* agraph GUARDED_BY(AudioFilterLock) = nullptr;  // opening thread, then the audio thread
};

int configure_filter_graph(AVFilterGraph* graph, const char* filtergraph, AVFilterContext* source_ctx,
                           AVFilterContext* sink_ctx);
int configure_video_filters(TEngineContext* ctx, AVFilterGraph* graph, TVideoState* is, const char* vfilters,
                            AVFrame* frame);
// A filter command sent at once or queued for a media time, answered as the libraries answer it. A
// command that sets the angle of the system's rotation also switches that rotation on where it was
// inserted switched off (an angle of 0 at the start).
int send_graph_command(AVFilterGraph* graph, const char* target, const char* cmd, const char* arg, char* res,
                       int res_len, int flags);
int queue_graph_command(AVFilterGraph* graph, const char* target, const char* cmd, const char* arg, int flags,
                        double ts);
int configure_audio_filters(TEngineContext* ctx, TVideoState* is, const char* afilters, bool force_output_format);

}  // namespace vantor
