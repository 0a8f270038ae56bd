// Text subtitles through libass: the tracks, the renderer, and the blend of what it renders into the
// picture, with the rendering kept between pictures while libass reports no change.
#include "engine/text_subtitles.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unordered_set>
#include <vector>

#include "engine/ass_layer.h"
#include "engine/video_state.h"
#include "loader/av_api.h"
#include "loader/ff_loader.h"
#include "platform/sync.h"
#include "platform/thread_annotations.h"
#include "support/av_ptr.h"
#include "support/logger.h"
#include "support/media_inputs.h"

namespace vantor {

namespace {

// Text that is not valid UTF-8 is most often Windows' Western code page, of which Latin-1 is a part.
constexpr const char* kFallbackCharEnc = "CP1252";

struct TEventTrack {
  TAssTrackPtr track;
  // An event the decoder gives again (after a seek back) is recognised by its times and text:
  // libass's own check compares read orders, which the decoder numbers again from 0 after a flush.
  std::unordered_set<std::string> seen;
  int next_read_order = 0;
};

struct TSavedArea {
  bool valid = false;
  TTextPicture picture{};
  TPictureArea area;
};

bool same_picture(const TTextPicture& a, const TTextPicture& b) {
  return a.slot == b.slot && a.overlay == b.overlay && a.serial == b.serial &&
         (a.pts == b.pts || (std::isnan(a.pts) && std::isnan(b.pts)));
}

bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    int more = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    if (more < 0 || i + more >= s.size()) return false;
    for (int k = 1; k <= more; k++)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    i += more + 1;
  }
  return true;
}

}  // namespace

struct TTextSubtitles {
  TCriticalSection Lock;
  // --- guarded by Lock: written by the opener and the stream switch (main or demultiplexing thread),
  // the subtitle thread (events) and the play thread (rendering). Members go in reverse order, so the
  // tracks are freed before the renderer and the renderer before the library.
  TAssLibraryPtr library GUARDED_BY(Lock);
  TAssRendererPtr renderer GUARDED_BY(Lock);
  std::unique_ptr<TEventTrack> stream_track GUARDED_BY(Lock);
  std::unique_ptr<TEventTrack> file_track GUARDED_BY(Lock);
  int file_index GUARDED_BY(Lock) = -1;
  bool file_selected GUARDED_BY(Lock) = false;
  int generation GUARDED_BY(Lock) = 0;  // changes with the active track: the kept rendering is stale
  // Whether a track is active, for the play thread's test before each picture without the lock (the
  // writers of the tracks set it under the lock, through changed()).
  std::atomic<bool> has_active{false};
  int frame_w GUARDED_BY(Lock) = 0, frame_h GUARDED_BY(Lock) = 0;
  // --- play thread only
  TAssLayer composite;
  bool composite_valid = false;
  int composite_generation = -1;
  TSavedArea saved;

  TEventTrack* active() REQUIRES(Lock) { return file_selected ? file_track.get() : stream_track.get(); }
  void changed() REQUIRES(Lock) {
    generation++;
    has_active.store(active() != nullptr, std::memory_order_release);
  }

  bool start_library() REQUIRES(Lock) {
    if (renderer) return true;
    return start_ass_renderer(library, renderer);
  }

  std::unique_ptr<TEventTrack> new_track(const std::uint8_t* header, int header_size) REQUIRES(Lock) {
    if (!start_library()) return nullptr;
    auto t = std::make_unique<TEventTrack>();
    t->track.reset(ass::ass_new_track(library.get()));
    if (!t->track) return nullptr;
    if (header && header_size > 0)
      ass::ass_process_codec_private(t->track.get(), reinterpret_cast<const char*>(header), header_size);
    return t;
  }
};

void TTextSubtitlesFree::operator()(TTextSubtitles* p) const { delete p; }

namespace {

void add_events(TEventTrack& t, const AVSubtitle& sub) {
  if (sub.format == 0) return;
  const std::int64_t base = sub.pts == AV_NOPTS_VALUE ? 0 : sub.pts / 1000;
  const std::int64_t start = base + sub.start_display_time;
  // An end the decoder does not know lasts until libass's own limit.
  const std::int64_t duration = sub.end_display_time == UINT32_MAX ? INT32_MAX
                                : sub.end_display_time > sub.start_display_time
                                    ? std::int64_t(sub.end_display_time) - sub.start_display_time
                                    : 0;
  for (unsigned i = 0; i < sub.num_rects; i++) {
    const AVSubtitleRect* rect = sub.rects[i];
    if (!rect || rect->type != SUBTITLE_ASS || !rect->ass) continue;
    // "ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text": the read order is ours to give.
    const char* rest = std::strchr(rect->ass, ',');
    if (!rest) continue;
    rest++;
    std::string key = std::to_string(start) + ',' + std::to_string(duration) + ',' + rest;
    if (!t.seen.insert(std::move(key)).second) continue;
    const std::string line = std::to_string(t.next_read_order++) + ',' + rest;
    ass::ass_process_chunk(t.track.get(), line.data(), int(line.size()), start, duration);
  }
}

const void* Sender(TEngineContext* ctx) { return ctx->Host->LogSender(); }

}  // namespace

bool text_subtitles_available() { return FFLoader->Loaded(libAss); }

TTextSubtitlesPtr make_text_subtitles() { return TTextSubtitlesPtr(new TTextSubtitles); }

bool is_text_subtitle_codec(const AVCodecContext* avctx) {
  if (!avctx || avctx->codec_type != AVMEDIA_TYPE_SUBTITLE) return false;
  const AVCodecDescriptor* desc = avcodec::avcodec_descriptor_get(avctx->codec_id);
  return desc && (desc->props & AV_CODEC_PROP_TEXT_SUB);
}

bool text_subs_open_stream(TVideoState* is, const AVCodecContext* avctx) {
  TTextSubtitles* ts = is->text_subs.get();
  if (!ts || !text_subtitles_available()) return false;
  TCriticalSectionGuard guard(ts->Lock);
  ts->stream_track = ts->new_track(avctx->subtitle_header, avctx->subtitle_header_size);
  ts->file_selected = false;
  ts->changed();
  return ts->stream_track != nullptr;
}

void text_subs_close_stream(TVideoState* is) {
  TTextSubtitles* ts = is->text_subs.get();
  if (!ts) return;
  TCriticalSectionGuard guard(ts->Lock);
  if (!ts->stream_track) return;
  ts->stream_track.reset();
  ts->changed();
}

void text_subs_add(TVideoState* is, const AVSubtitle& sub) {
  TTextSubtitles* ts = is->text_subs.get();
  if (!ts) return;
  TCriticalSectionGuard guard(ts->Lock);
  if (ts->stream_track) add_events(*ts->stream_track, sub);
}

bool text_subs_load_file(TEngineContext* ctx, TVideoState* is, const std::string& path, int choice_index) {
  TTextSubtitles* ts = is->text_subs.get();
  if (!ts || !text_subtitles_available()) return false;
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      GetLogger()->Log(Sender(ctx), llError, "Cannot open subtitle file \"%s\"", path.c_str());
      return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  AVFormatContext* raw = nullptr;
  int ret = avformat::avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  TAVPtr<AVFormatContext, &avformat::avformat_close_input> fmt(raw);
  const int index = ret < 0 ? ret : avformat::av_find_best_stream(fmt.get(), AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
  if (index < 0) {
    GetLogger()->Log(Sender(ctx), llError, "Cannot read subtitle file \"%s\"", path.c_str());
    return false;
  }
  AVStream* st = fmt->streams[index];
  const AVCodec* codec = avcodec::avcodec_find_decoder(st->codecpar->codec_id);
  TAVPtr<AVCodecContext, &avcodec::avcodec_free_context> dec(codec ? codec_context_for_stream(st, codec) : nullptr);
  AVDictionary* opts = nullptr;
  if (!valid_utf8(bytes)) avutil::av_dict_set(&opts, "sub_charenc", kFallbackCharEnc, 0);
  ret = dec ? avcodec::avcodec_open2(dec.get(), codec, &opts) : -1;
  avutil::av_dict_free(&opts);
  if (ret < 0 || !is_text_subtitle_codec(dec.get())) {
    GetLogger()->Log(Sender(ctx), llError, "Cannot decode subtitle file \"%s\"", path.c_str());
    return false;
  }
  TCriticalSectionGuard guard(ts->Lock);
  std::unique_ptr<TEventTrack> track = ts->new_track(dec->subtitle_header, dec->subtitle_header_size);
  if (!track) return false;
  TAVPtr<AVPacket, &avcodec::av_packet_free> pkt(avcodec::av_packet_alloc());
  while (pkt && avformat::av_read_frame(fmt.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == index) {
      AVSubtitle sub{};
      int got = 0;
      if (avcodec::avcodec_decode_subtitle2(dec.get(), &sub, &got, pkt.get()) >= 0 && got) {
        add_events(*track, sub);
        avcodec::avsubtitle_free(&sub);
      }
    }
    avcodec::av_packet_unref(pkt.get());
  }
  ts->file_track = std::move(track);
  ts->file_index = choice_index;
  ts->file_selected = true;
  ts->changed();
  return true;
}

int text_subs_file_index(TVideoState* is) {
  TTextSubtitles* ts = is->text_subs.get();
  if (!ts) return -1;
  TCriticalSectionGuard guard(ts->Lock);
  return ts->file_track ? ts->file_index : -1;
}

bool text_subs_file_selected(TVideoState* is) {
  TTextSubtitles* ts = is->text_subs.get();
  if (!ts) return false;
  TCriticalSectionGuard guard(ts->Lock);
  return ts->file_selected && ts->file_track;
}

void text_subs_select_file(TVideoState* is, bool selected) {
  TTextSubtitles* ts = is->text_subs.get();
  if (!ts) return;
  TCriticalSectionGuard guard(ts->Lock);
  selected = selected && ts->file_track;
  if (selected == ts->file_selected) return;
  ts->file_selected = selected;
  ts->changed();
}

bool text_subs_may_draw(TVideoState* is) {
  const TTextSubtitles* ts = is->text_subs.get();
  return ts && (ts->has_active.load(std::memory_order_acquire) || ts->saved.valid);
}

void text_subs_blend(TVideoState* is, const TTextPicture& picture, std::uint8_t* const planes[3],
                     const int pitches[3], int w, int h) {
  TTextSubtitles* ts = is->text_subs.get();
  if (!ts || w <= 0 || h <= 0) return;
  // A repaint of the picture last blended starts again from what lay under its text.
  if (ts->saved.valid) {
    if (same_picture(ts->saved.picture, picture)) copy_picture_area(ts->saved.area, planes, pitches, true);
    ts->saved.valid = false;
  }
  {
    TCriticalSectionGuard guard(ts->Lock);
    TEventTrack* track = ts->active();
    if (!track || !ts->renderer || !std::isfinite(picture.pts)) {
      ts->composite_valid = false;
      return;
    }
    bool resized = false;
    if (ts->frame_w != w || ts->frame_h != h) {
      ass::ass_set_frame_size(ts->renderer.get(), w, h);
      ass::ass_set_storage_size(ts->renderer.get(), w, h);
      ts->frame_w = w, ts->frame_h = h;
      resized = true;
    }
    int change = 0;
    const ASS_Image* images =
        ass::ass_render_frame(ts->renderer.get(), track->track.get(), std::llround(picture.pts * 1000), &change);
    if (change || resized || !ts->composite_valid || ts->composite_generation != ts->generation) {
      compose_ass_layer(ts->composite, images);
      ts->composite_valid = true;
      ts->composite_generation = ts->generation;
    }
  }
  const TAssLayer& c = ts->composite;
  if (c.w <= 0 || c.h <= 0) return;
  TSavedArea& s = ts->saved;
  if (ass_layer_area(c, w, h, s.area)) {
    s.picture = picture;
    copy_picture_area(s.area, planes, pitches, false);
    s.valid = true;
  }
  blend_ass_layer(c, planes, pitches, w, h);
}

}  // namespace vantor
