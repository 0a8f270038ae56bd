// Opening and closing one chosen stream: its codec, its decoder and decoding thread, and for sound
// the filter graph and the audio device.
#include <cmath>

#include "engine/audio_output.h"
#include "engine/stream_component.h"
#include "engine/subtitle_decoding.h"
#include "engine/text_subtitles.h"
#include "engine/video_decoding.h"
#include "engine/video_state.h"
#include "loader/av_api.h"
#include "support/codec_options.h"
#include "support/logger.h"
#include "support/media_inputs.h"
#include "support/options.h"

namespace vantor {

namespace {
const void* Sender(TEngineContext* ctx) { return ctx->Host->LogSender(); }
}  // namespace

// Opens the decoder for one stream and starts what consumes it. The codec context comes from
// stream_codec, so calling this for a stream closed earlier works on a fresh context. A negative
// result means failure; an index outside the input's streams gives -1 before anything is touched.
int open_stream_component(TEngineContext* ctx, TVideoState* is, int stream_index) {
  AVFormatContext* ic = is->demux.ic;
  const TEngineSettings& S = ctx->Settings;
  if (!ic || stream_index < 0 || stream_index >= int(ic->nb_streams)) return -1;
  AVStream* st = ic->streams[stream_index];
  AVCodecContext* avctx = stream_codec(is, stream_index);
  if (!avctx) return AVERROR(ENOMEM);

  // This check only logs; the open goes on either way. A descriptor without the bitmap property
  // means text subtitles, which need the text renderer to be available.
  if (avctx->codec_type == AVMEDIA_TYPE_SUBTITLE) {
    const AVCodecDescriptor* desc = avcodec::avcodec_descriptor_get(avctx->codec_id);
    if (desc && !(desc->props & AV_CODEC_PROP_BITMAP_SUB) && !text_subtitles_available())
      GetLogger()->Log(Sender(ctx), llError, "Only bitmap based sutitles supported.");
  }
  const AVCodec* codec = avcodec::avcodec_find_decoder(avctx->codec_id);
  const std::string* forced = nullptr;
  switch (avctx->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      // The choice is recorded here, before any step that can fail, so it holds the last stream
      // asked for even when the open does not succeed.
      is->last_audio_stream = stream_index;
      forced = &S.audio_codec_name;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      is->last_subtitle_stream = stream_index;
      forced = &S.subtitle_codec_name;
      break;
    case AVMEDIA_TYPE_VIDEO:
      is->last_video_stream = stream_index;
      forced = &S.video_codec_name;
      break;
    default:
      break;
  }
  // A codec name in the settings replaces the decoder found by id, with no fallback: an unknown
  // name leaves codec null and the open ends below with the error that quotes the name.
  if (forced && !forced->empty()) codec = avcodec::avcodec_find_decoder_by_name(forced->c_str());
  if (!codec) {
    if (forced && !forced->empty())
      ctx->Host->ReportError("No codec could be found with name \"" + *forced + "\"", false);
    else
      ctx->Host->ReportError("No codec could be found with id " + std::to_string(int(avctx->codec_id)), false);
    return -1;
  }
  // A decoder forced by name may carry another id than the stream. The context must agree with the
  // decoder before the options are filtered by that id and the codec is opened.
  avctx->codec_id = codec->id;
  int stream_lowres = S.lowres;
  // For example, a setting of 3 with a decoder whose maximum is 2 logs the warning and goes on
  // with 2.
  if (stream_lowres > codec->max_lowres) {
    GetLogger()->Log(Sender(ctx), llWarning, "The maximum value for lowres supported by the decoder is %d",
                     codec->max_lowres);
    stream_lowres = codec->max_lowres;
  }
  avctx->lowres = stream_lowres;
  if (S.fast) avctx->flags2 |= AV_CODEC_FLAG2_FAST;

  int ret = 0;
  AVDictionary* opts = nullptr;
  // An exception must not leave this function, so it becomes an error code and takes the common
  // exit, with opts still null.
  try {
    opts = filter_codec_options(ctx->Options->codec_opts(), avctx->codec_id, ic, st, codec);
  } catch (const std::exception&) {
    ret = AVERROR(EINVAL);
  }
  // Declared ahead of the first goto, since C++ does not allow a jump past an initialised variable
  // in the same scope.
  const AVDictionaryEntry* t = nullptr;
  if (ret < 0) goto out;
  // Automatic threading is only a default: a "threads" entry among the user's options wins. For
  // lowres it is the reverse, as a non-zero clamped value overwrites the entry.
  if (!avutil::av_dict_get(opts, "threads", nullptr, 0)) avutil::av_dict_set(&opts, "threads", "auto", 0);
  if (stream_lowres) avutil::av_dict_set_int(&opts, "lowres", stream_lowres, 0);
  ret = avcodec::avcodec_open2(avctx, codec, &opts);
  if (ret < 0) {
    ctx->Host->ReportError("avcodec_open2() failed.", false);
    goto out;
  }
  // avcodec_open2 removes the entries it recognised, so whatever is left is an option nobody
  // knows. The first one found is named and fails the open.
  if ((t = avutil::av_dict_get(opts, "", nullptr, AV_DICT_IGNORE_SUFFIX))) {
    ctx->Host->ReportError(std::string("Option ") + t->key + " not found.", false);
    ret = AVERROR_OPTION_NOT_FOUND;
    goto out;
  }
  is->demux.eof = 0;
  // Undoes the AVDISCARD_ALL that close_stream_component sets, so that the demuxer delivers this
  // stream's packets again.
  st->discard = AVDISCARD_DEFAULT;
  switch (avctx->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      ret = open_audio_component(ctx, is, stream_index, avctx);
      break;
    case AVMEDIA_TYPE_VIDEO: {
      // Set before the decoder starts: if a step below fails, the test after the switch finds the
      // stream by this index and closes it.
      is->video_stream = stream_index;
      is->video_st = st;
      is->viddec_width = avctx->width;
      is->viddec_height = avctx->height;
      // The libraries of this generation no longer give the decoder a tick time base; the frame rate
      // the decoder reports takes its place.
      const AVRational tb = avctx->framerate.num > 0 ? AVRational{avctx->framerate.den, avctx->framerate.num}
                                                      : avctx->time_base;
      const AVRational fr = st->r_frame_rate;
      // The terms are compared, not the values. With 25/1 on both sides tb is 1/25 and the delay
      // is 0.04 s. A decoder saying 30000/1001 against a container saying 30/1 is logged, and the
      // container wins with 1/30 s. A container rate of 0 gives a delay of 0.
      if (tb.num == fr.den && tb.den == fr.num && tb.den) {
        is->frame_delay = double(tb.num) / tb.den;
      } else {
        GetLogger()->Log(Sender(ctx), llInfo,
                         "Seems stream %d codec frame rate differs from container frame rate: %2.2f (%d/%d) -> "
                         "%2.2f (%d/%d)",
                         stream_index, tb.num ? double(tb.den) / tb.num : 0.0, tb.den, tb.num,
                         fr.den ? double(fr.num) / fr.den : 0.0, fr.num, fr.den);
        is->frame_delay = fr.num ? double(fr.den) / fr.num : 0.0;
      }
      if ((ret = dec_init(is, &is->viddec, avctx, &is->videoq, &is->demux.continue_read_thread)) < 0) break;
      if ((ret = dec_start(&is->viddec, video_thread, is)) < 0) break;
      is->demux.queue_attachments_req = 1;
      break;
    }
    case AVMEDIA_TYPE_SUBTITLE:
      is->subtitle_stream = stream_index;
      is->subtitle_st = st;
      if (is_text_subtitle_codec(avctx)) text_subs_open_stream(is, avctx);
      if ((ret = dec_init(is, &is->subdec, avctx, &is->subtitleq, &is->demux.continue_read_thread)) < 0) break;
      ret = dec_start(&is->subdec, subtitle_thread, is);
      break;
    default:
      break;
  }
  if (ret < 0) {
    // The stream counts as closed; a thread that did start is stopped by the close.
    if (is->video_stream == stream_index || is->subtitle_stream == stream_index || is->audio_stream == stream_index)
      close_stream_component(ctx, is, stream_index);
  }
out:
  // Reached on success and failure alike; av_dict_free accepts a dictionary that is still null.
  avutil::av_dict_free(&opts);
  return ret;
}

// Does nothing for an index outside the streams, so callers may pass -1 for "none open".
void close_stream_component(TEngineContext* ctx, TVideoState* is, int stream_index) {
  AVFormatContext* ic = is->demux.ic;
  if (!ic || stream_index < 0 || stream_index >= int(ic->nb_streams)) return;
  AVCodecContext* avctx = stream_codec(is, stream_index);
  const AVMediaType type = ic->streams[stream_index]->codecpar->codec_type;
  switch (type) {
    case AVMEDIA_TYPE_AUDIO:
      close_audio_component(ctx, is);
      break;
    case AVMEDIA_TYPE_VIDEO:
      dec_abort(&is->viddec, &is->pictq);
      dec_destroy(&is->viddec);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      dec_abort(&is->subdec, &is->subpq);
      dec_destroy(&is->subdec);
      text_subs_close_stream(is);
      break;
    default:
      break;
  }
  ic->streams[stream_index]->discard = AVDISCARD_ALL;
  // A closed codec cannot be opened again; the next open of this stream makes a fresh context.
  if (avctx) is->stream_codecs[stream_index].reset();
  // The stream's fields are cleared only after its decoder has been shut down above. The index -1
  // is what cycle_stream reads as "no stream of this type".
  switch (type) {
    case AVMEDIA_TYPE_AUDIO:
      is->audio_st = nullptr;
      is->audio_stream = -1;
      is->aout.AudioDuration = -1;
      break;
    case AVMEDIA_TYPE_VIDEO:
      is->video_st = nullptr;
      is->video_stream = -1;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      is->subtitle_st = nullptr;
      is->subtitle_stream = -1;
      break;
    default:
      break;
  }
}

// Contexts are made on first use and kept in a slot per stream. Null means a bad index or a
// context that could not be made; the slot then stays empty and the next call tries again.
AVCodecContext* stream_codec(TVideoState* is, int index) {
  if (!is->demux.ic || index < 0 || unsigned(index) >= is->demux.ic->nb_streams) return nullptr;
  // Demuxers such as MPEG-TS add streams while reading.
  if (is->stream_codecs.size() < is->demux.ic->nb_streams) is->stream_codecs.resize(is->demux.ic->nb_streams);
  TCodecContextPtr& avctx = is->stream_codecs[index];
  if (!avctx) avctx.reset(codec_context_for_stream(is->demux.ic->streams[index], nullptr));
  return avctx.get();
}

bool cycle_stream(TEngineContext* ctx, TVideoState* is, int type, int stream_index) {
  // The playback may be ending: its demultiplexing thread closes the components and the input under
  // the same lock (two threads opening and closing SDL's audio device at once leave its thread behind).
  TCriticalSectionGuard streams(ctx->StreamLock);
  if (is->abort_request || !is->demux.ic) return false;
  const int current = type == AVMEDIA_TYPE_VIDEO   ? is->video_stream.load()
                      : type == AVMEDIA_TYPE_AUDIO ? is->audio_stream.load()
                                                   : is->subtitle_stream.load();
  // Subtitles can be switched off with -1, sound and video cannot. With three streams the valid
  // choices are -1 to 2 for subtitles and 0 to 2 for the others.
  const int lowest = type == AVMEDIA_TYPE_SUBTITLE ? -1 : 0;
  // The subtitle file is the choice after the file's streams; while it is shown no stream is open.
  const int file_choice = type == AVMEDIA_TYPE_SUBTITLE ? text_subs_file_index(is) : -1;
  if (file_choice >= 0 && stream_index == file_choice) {
    if (current >= 0) close_stream_component(ctx, is, current);
    text_subs_select_file(is, true);
    is->display.force_refresh = 1;  // a paused picture shows the new choice too
    return true;
  }
  // While the file was shown no stream was open, so current is -1 here. A request for -1 then just
  // hides the file and returns true at the equality test below.
  if (file_choice >= 0 && text_subs_file_selected(is)) {
    text_subs_select_file(is, false);
    is->display.force_refresh = 1;
  }
  if (current < lowest) {
    ctx->Host->ReportError("the current stream is invalid.");
    return false;
  }
  if (stream_index < lowest || stream_index >= int(is->demux.ic->nb_streams)) {
    ctx->Host->ReportError("the stream index is invalid.");
    return false;
  }
  if (stream_index == current) return true;
  if (stream_index >= 0) {
    const AVCodecParameters* par = is->demux.ic->streams[stream_index]->codecpar;
    if (par->codec_type != type) {
      ctx->Host->ReportError("the stream type is not matched.");
      return false;
    }
    if (type == AVMEDIA_TYPE_AUDIO) {
      // Tested before the current stream is closed, so a refused choice leaves the sound playing
      // as it was.
      if (par->sample_rate == 0 || par->ch_layout.nb_channels == 0) {
        ctx->Host->ReportError("the audio stream is invalid.");
        return false;
      }
    } else if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_SUBTITLE) {
      ctx->Host->ReportError("the stream type is invalid.");
      return false;
    }
  }
  // Either index may be -1 for subtitles, and both calls return at once for it. Going from 2 to -1
  // closes stream 2 and opens nothing; going from -1 to 2 only opens.
  close_stream_component(ctx, is, current);
  open_stream_component(ctx, is, stream_index);
  // Text subtitles are drawn into the picture: a paused one is drawn again without the old choice's.
  if (type == AVMEDIA_TYPE_SUBTITLE) is->display.force_refresh = 1;
  return true;
}

}  // namespace vantor
