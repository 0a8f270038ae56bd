#pragma once
// The video and audio filter graphs between a buffer source and a buffer sink. Filters the system
// inserts carry fixed instance names ("player_" + filter), which filter commands address.
#include "engine/video_state.h"

namespace vantor {

int configure_filter_graph(AVFilterGraph* graph, const char* filtergraph, AVFilterContext* source_ctx,
                           AVFilterContext* sink_ctx);
int configure_video_filters(TEngineContext* ctx, AVFilterGraph* graph, TVideoState* is, const char* vfilters,
                            AVFrame* frame);
int configure_audio_filters(TEngineContext* ctx, TVideoState* is, const char* afilters, bool force_output_format);

}  // namespace vantor
