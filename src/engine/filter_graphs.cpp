// The video and audio filter graphs: the user's chain between a buffer source and a buffer sink, the
// automatic rotation of rotated recordings, an even-size crop, and the output formats the display and
// the sound device take. Filters the system inserts carry fixed instance names ("player_" + filter),
// which filter commands address.
#include <cmath>
#include <cstring>

#include "engine/filter_graphs.h"
#include "engine/video_state.h"
#include "loader/av_api.h"
#include "support/logger.h"
#include "support/options.h"
#include "support/text_utils.h"

namespace vantor {

namespace {

const void* Sender(TEngineContext* ctx) { return ctx->Host->LogSender(); }

// Creates "player_<name>" and links its output to the current last filter, which it then becomes.
int insert_filter(AVFilterGraph* graph, AVFilterContext** last_filter, const char* name, const char* arg) {
  AVFilterContext* filt_ctx = nullptr;
  const std::string instance = std::string("player_") + name;
  int ret = avfilter::avfilter_graph_create_filter(&filt_ctx, avfilter::avfilter_get_by_name(name), instance.c_str(),
                                                   arg, nullptr, graph);
  if (ret < 0) return ret;
  // Links run towards the sink, so the chain grows backwards and the filter inserted last is the
  // first to see a picture: inserting crop and then transpose gives transpose, crop, sink. If
  // linking fails, the filter stays in the graph until the caller frees that.
  ret = avfilter::avfilter_link(filt_ctx, 0, *last_filter, 0);
  if (ret < 0) return ret;
  *last_filter = filt_ctx;
  return 0;
}

// The frame rate the libraries would guess for the stream.
AVRational guess_frame_rate(AVStream* st, AVCodecContext* avctx) {
  AVRational fr = st->r_frame_rate;
  const AVRational avg_fr = st->avg_frame_rate;
  // A base rate above 210 beside an average below 70 is not believed: 240/1 with an average of
  // 30/1 gives 30/1. An unset average leaves the base rate alone.
  if (avg_fr.num > 0 && avg_fr.den > 0 && fr.num > 0 && fr.den > 0 && av_q2d(avg_fr) < 70 && av_q2d(fr) > 210)
    fr = avg_fr;
  // The codec's rate is the inverse of its time base divided by the ticks per frame: 1/50 with 2
  // ticks gives 50/2, or 25. Against a base rate of 50 and an average of 25 it wins, since 25 is
  // below 35 and the average is off by 0.5. A time base of 0/1 inverts to 1/0 and is refused by
  // the test of den.
  if (avctx && avctx->ticks_per_frame > 1) {
    AVRational codec_fr = av_inv_q(avctx->time_base);
    codec_fr.den *= avctx->ticks_per_frame;
    if (codec_fr.num > 0 && codec_fr.den > 0 && av_q2d(codec_fr) < av_q2d(fr) * 0.7 &&
        std::fabs(1.0 - av_q2d(avg_fr) / av_q2d(fr)) > 0.1)
      fr = codec_fr;
  }
  return fr;
}

// Whether the libraries can switch "rotate" off with the generic timeline, which passes pictures on
// without the filter seeing them.
bool rotation_may_idle() {
  const AVFilter* rotate = avfilter::avfilter_get_by_name("rotate");
  return rotate && (rotate->flags & AVFILTER_FLAG_SUPPORT_TIMELINE_GENERIC);
}

constexpr char kRotateInstance[] = "player_rotate";

// Whether a command that the graph accepted may have set the angle of the system's rotation.
bool sets_rotation_angle(const char* target, const char* cmd) {
  // strcmp gives 0 on a match, so this refuses every command but "angle" and its short form "a".
  // The type name "rotate" also reaches a rotate in the user's chain, so a match says only that
  // the system's one is among those addressed.
  if (!target || !cmd || (std::strcmp(cmd, "angle") && std::strcmp(cmd, "a"))) return false;
  return !std::strcmp(target, "all") || !std::strcmp(target, kRotateInstance) || !std::strcmp(target, "rotate");
}

// The system's rotation when it is switched off, waiting for an angle.
AVFilterContext* idle_rotation(AVFilterGraph* graph) {
  AVFilterContext* rotate = avfilter::avfilter_graph_get_filter(graph, kRotateInstance);
  // Only the literal "0" counts as idle. Once an enable command has replaced the expression with
  // "1" this gives null, so later angles send no second enable.
  return rotate && rotate->enable_str && !std::strcmp(rotate->enable_str, "0") ? rotate : nullptr;
}

}  // namespace

int send_graph_command(AVFilterGraph* graph, const char* target, const char* cmd, const char* arg, char* res,
                       int res_len, int flags) {
  const int ret = avfilter::avfilter_graph_send_command(graph, target, cmd, arg, res, res_len, flags);
  // The angle goes first and the switch follows only if it was accepted, so a refused angle leaves
  // the rotation idle. The second call gets no result buffer, which keeps the answer to the
  // caller's own command in res and ret.
  if (ret >= 0 && sets_rotation_angle(target, cmd) && idle_rotation(graph))
    avfilter::avfilter_graph_send_command(graph, kRotateInstance, "enable", "1", nullptr, 0, 0);
  return ret;
}

int queue_graph_command(AVFilterGraph* graph, const char* target, const char* cmd, const char* arg, int flags,
                        double ts) {
  const int ret = avfilter::avfilter_graph_queue_command(graph, target, cmd, arg, flags, ts);
  // Queued after the angle at the same time: both are carried out before the picture of that time is
  // filtered, and that picture is already turned.
  if (ret >= 0 && sets_rotation_angle(target, cmd) && idle_rotation(graph))
    avfilter::avfilter_graph_queue_command(graph, kRotateInstance, "enable", "1", 0, ts);
  return ret;
}

AVRational stream_frame_rate_guess(TVideoState* is) {
  return guess_frame_rate(is->video_st, is->viddec.avctx);
}

// Joins source_ctx to sink_ctx, through the parsed text or by a direct link, and configures the
// whole graph. The graph must already hold both ends and any fixed filters after sink_ctx. On a
// negative result the graph still belongs to the caller.
int configure_filter_graph(AVFilterGraph* graph, const char* filtergraph, AVFilterContext* source_ctx,
                           AVFilterContext* sink_ctx) {
  int ret;
  const unsigned nb_filters = graph->nb_filters;
  AVFilterInOut* outputs = nullptr;
  AVFilterInOut* inputs = nullptr;
  if (filtergraph) {
    // The names are seen from outside the text: what leaves source_ctx feeds the label "in", and
    // what the text calls "out" feeds sink_ctx. The parser rewrites both lists, so they are freed
    // below on success as well as on failure.
    outputs = avfilter::avfilter_inout_alloc();
    inputs = avfilter::avfilter_inout_alloc();
    if (!outputs || !inputs) {
      ret = AVERROR(ENOMEM);
      goto fail;
    }
    outputs->name = avutil::av_strdup("in");
    outputs->filter_ctx = source_ctx;
    outputs->pad_idx = 0;
    outputs->next = nullptr;
    inputs->name = avutil::av_strdup("out");
    inputs->filter_ctx = sink_ctx;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    if ((ret = avfilter::avfilter_graph_parse_ptr(graph, filtergraph, &inputs, &outputs, nullptr)) < 0) goto fail;
  } else {
    if ((ret = avfilter::avfilter_link(source_ctx, 0, sink_ctx, 0)) < 0) goto fail;
  }
  // The user's filters go first, so that they are configured before the fixed ones they feed.
  for (unsigned i = 0; i < graph->nb_filters - nb_filters; i++) {
    // With fixed filters A B C and parsed ones u v, nb_filters is 3 and two swaps turn A B C u v
    // into u v C A B. A direct link adds no filter, so the loop then does nothing.
    AVFilterContext* tmp = graph->filters[i];
    graph->filters[i] = graph->filters[i + nb_filters];
    graph->filters[i + nb_filters] = tmp;
  }
  ret = avfilter::avfilter_graph_config(graph, nullptr);
fail:
  avfilter::avfilter_inout_free(&outputs);
  avfilter::avfilter_inout_free(&inputs);
  return ret;
}

int configure_video_filters(TEngineContext* ctx, AVFilterGraph* graph, TVideoState* is, const char* vfilters,
                            AVFrame* frame) {
  char sws_flags_str[512] = "";
  char buffersrc_args[256];
  AVFilterContext* filt_src = nullptr;
  AVFilterContext* filt_out = nullptr;
  AVFilterContext* last_filter = nullptr;
  AVCodecParameters* codecpar = is->video_st.load()->codecpar;
  const AVRational fr = guess_frame_rate(is->video_st, is->viddec.avctx);
  const AVDictionaryEntry* e = nullptr;
  int ret;
  static const int pix_fmts[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};

  while ((e = avutil::av_dict_get(ctx->Options->sws_dict(), "", e, AV_DICT_IGNORE_SUFFIX))) {
    // The scaler knows this option as "flags", so sws_flags=bicubic is written as flags=bicubic:
    // and the last colon is cut after the loop.
    if (!std::strcmp(e->key, "sws_flags"))
      avutil::av_strlcatf(sws_flags_str, sizeof(sws_flags_str), "%s=%s:", "flags", e->value);
    else
      avutil::av_strlcatf(sws_flags_str, sizeof(sws_flags_str), "%s=%s:", e->key, e->value);
  }
  if (std::strlen(sws_flags_str)) sws_flags_str[std::strlen(sws_flags_str) - 1] = '\0';
  graph->scale_sws_opts = avutil::av_strdup(sws_flags_str);

  std::snprintf(buffersrc_args, sizeof(buffersrc_args),
                "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", frame->width, frame->height,
                frame->format, is->video_st.load()->time_base.num, is->video_st.load()->time_base.den,
                codecpar->sample_aspect_ratio.num, std::max(codecpar->sample_aspect_ratio.den, 1));
  if (fr.num && fr.den)
    avutil::av_strlcatf(buffersrc_args, sizeof(buffersrc_args), ":frame_rate=%d/%d", fr.num, fr.den);

  if ((ret = avfilter::avfilter_graph_create_filter(&filt_src, avfilter::avfilter_get_by_name("buffer"),
                                                    "player_buffer", buffersrc_args, nullptr, graph)) < 0)
    return ret;
  if ((ret = avfilter::avfilter_graph_create_filter(&filt_out, avfilter::avfilter_get_by_name("buffersink"),
                                                    "player_buffersink", nullptr, nullptr, graph)) < 0)
    return ret;
  if ((ret = set_int_list_option(filt_out, "pix_fmts", pix_fmts, 4, std::uint64_t(-1) & 0xFFFFFFFFu,
                                 AV_OPT_SEARCH_CHILDREN)) < 0)
    return ret;

  last_filter = filt_out;
  // Inserted first, so it works last, on the sides as they are after any rotation: 1921x1081
  // becomes 1920x1080. YUV420P keeps one chroma sample per 2x2 pixels, hence the even sides.
  if ((ret = insert_filter(graph, &last_filter, "crop", "floor(in_w/2)*2:floor(in_h/2)*2")) < 0) return ret;
  if (ctx->Settings.AutoRotate) {
    const double theta = stream_rotation_angle(is->video_st);
    // Angles within one degree of a quarter turn take exact pixel moves, so 90.4 counts as 90.
    // Transposing also swaps width and height, while rotate keeps the picture's size by default
    // and cuts what falls outside.
    if (std::fabs(theta - 90) < 1.0) {
      ret = insert_filter(graph, &last_filter, "transpose", "clock");
    } else if (std::fabs(theta - 180) < 1.0) {
      ret = insert_filter(graph, &last_filter, "hflip", nullptr);
      if (ret >= 0) ret = insert_filter(graph, &last_filter, "vflip", nullptr);
    } else if (std::fabs(theta - 270) < 1.0) {
      ret = insert_filter(graph, &last_filter, "transpose", "cclock");
    } else {
      char rotate_buf[64];
      std::snprintf(rotate_buf, sizeof(rotate_buf), "%f*PI/180", theta);
      // Turning by 0 still copies every picture (about a tenth of the playing's CPU at 1080p). Such a
      // rotation is kept, for the commands addressed to it, but switched off (a switched-off filter
      // hands the picture on untouched) until a command sets its angle (send_graph_command).
      if (theta == 0 && rotation_may_idle())
        avutil::av_strlcat(rotate_buf, ":enable=0", sizeof(rotate_buf));
      ret = insert_filter(graph, &last_filter, "rotate", rotate_buf);
    }
    if (ret < 0) return ret;
  }
  if (vfilters && *vfilters) {
    GetLogger()->Log(Sender(ctx), llInfo, "Parse filters: %s", vfilters);
    // The user's chain ends at last_filter, the head of the fixed filters, so it sees pictures
    // before they are rotated and cropped.
    ret = configure_filter_graph(graph, vfilters, filt_src, last_filter);
  } else {
    ret = configure_filter_graph(graph, nullptr, filt_src, last_filter);
  }
  if (ret < 0) return ret;
  is->filters.in_video_filter = filt_src;
  is->filters.out_video_filter = filt_out;
  return ret;
}

// Builds a new audio graph to replace the old one; on failure agraph stays null. Without
// force_output_format the sink fixes only the sample format and the chain decides rate and
// channels; with it the sink also demands those of audio_tgt.
int configure_audio_filters(TEngineContext* ctx, TVideoState* is, const char* afilters, bool force_output_format) {
  static const int sample_fmts[] = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_NONE};
  char aresample_swr_opts[512] = "";
  char asrc_args[256];
  AVFilterContext* filt_asrc = nullptr;
  AVFilterContext* filt_asink = nullptr;
  const AVDictionaryEntry* e = nullptr;
  int ret;
  {
    // The old graph goes first: a filter command never meets it half freed.
    TCriticalSectionGuard guard(is->filters.AudioFilterLock);
    AVFilterGraph* old = is->filters.agraph;
    is->filters.agraph = nullptr;
    avfilter::avfilter_graph_free(&old);
  }
  // Built aside and published when complete.
  AVFilterGraph* graph = avfilter::avfilter_graph_alloc();
  if (!graph) return AVERROR(ENOMEM);
  while ((e = avutil::av_dict_get(ctx->Options->swr_opts(), "", e, AV_DICT_IGNORE_SUFFIX)))
    avutil::av_strlcatf(aresample_swr_opts, sizeof(aresample_swr_opts), "%s=%s:", e->key, e->value);
  if (std::strlen(aresample_swr_opts)) aresample_swr_opts[std::strlen(aresample_swr_opts) - 1] = '\0';
  avutil::av_opt_set(graph, "aresample_swr_opts", aresample_swr_opts, 0);

  // The time base is one sample: at 48000 Hz it is 1/48000, so timestamps entering the graph count
  // samples.
  std::snprintf(asrc_args, sizeof(asrc_args), "sample_rate=%d:sample_fmt=%s:channels=%d:time_base=%d/%d",
                is->aout.audio_filter_src.freq, avutil::av_get_sample_fmt_name(is->aout.audio_filter_src.fmt),
                is->aout.audio_filter_src.channels, 1, is->aout.audio_filter_src.freq);
  if (is->aout.audio_filter_src.channel_layout)
    std::snprintf(asrc_args + std::strlen(asrc_args), sizeof(asrc_args) - std::strlen(asrc_args),
                  ":channel_layout=0x%llx", static_cast<unsigned long long>(is->aout.audio_filter_src.channel_layout));

  ret = avfilter::avfilter_graph_create_filter(&filt_asrc, avfilter::avfilter_get_by_name("abuffer"),
                                               "player_abuffer", asrc_args, nullptr, graph);
  if (ret < 0) goto end;
  ret = avfilter::avfilter_graph_create_filter(&filt_asink, avfilter::avfilter_get_by_name("abuffersink"),
                                               "player_abuffersink", nullptr, nullptr, graph);
  if (ret < 0) goto end;
  if ((ret = set_int_list_option(filt_asink, "sample_fmts", sample_fmts, 4, 0xFFFFFFFFu, AV_OPT_SEARCH_CHILDREN)) < 0)
    goto end;
  // Lets through channel counts that have no known layout. It is switched off again below, where
  // the explicit lists are to be the only limit.
  if ((ret = avutil::av_opt_set_int(filt_asink, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN)) < 0) goto end;
  if (force_output_format) {
    // Each list holds one wanted value and the -1 that ends it. Layouts are 64-bit masks, hence
    // the element size 8 and the uncut terminator, against 4 and 32 bits for the others.
    const std::int64_t channel_layouts[] = {is->aout.audio_tgt.channel_layout, -1};
    const int channels[] = {is->aout.audio_tgt.channels, -1};
    const int sample_rates[] = {is->aout.audio_tgt.freq, -1};
    if ((ret = avutil::av_opt_set_int(filt_asink, "all_channel_counts", 0, AV_OPT_SEARCH_CHILDREN)) < 0) goto end;
    if ((ret = set_int_list_option(filt_asink, "channel_layouts", channel_layouts, 8, std::uint64_t(-1),
                                   AV_OPT_SEARCH_CHILDREN)) < 0)
      goto end;
    if ((ret = set_int_list_option(filt_asink, "channel_counts", channels, 4, 0xFFFFFFFFu, AV_OPT_SEARCH_CHILDREN)) <
        0)
      goto end;
    if ((ret = set_int_list_option(filt_asink, "sample_rates", sample_rates, 4, 0xFFFFFFFFu,
                                   AV_OPT_SEARCH_CHILDREN)) < 0)
      goto end;
  }
  if (afilters && *afilters) {
    GetLogger()->Log(Sender(ctx), llInfo, "Parse afilters: %s", afilters);
    ret = configure_filter_graph(graph, afilters, filt_asrc, filt_asink);
  } else {
    ret = configure_filter_graph(graph, nullptr, filt_asrc, filt_asink);
  }
  if (ret < 0) goto end;
  is->filters.in_audio_filter = filt_asrc;
  is->filters.out_audio_filter = filt_asink;
  {
    TCriticalSectionGuard guard(is->filters.AudioFilterLock);
    // From here filter commands can reach the graph, which is already configured. The state now
    // owns it, and the next call to this function frees it.
    is->filters.agraph = graph;
  }
  return ret;
end:
  // Each jump here comes before the graph is published, so it is freed without the lock; its
  // source and sink go with it.
  avfilter::avfilter_graph_free(&graph);
  return ret;
}

}  // namespace vantor
