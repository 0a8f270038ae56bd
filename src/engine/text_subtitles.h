#pragma once
// Text subtitles (SubRip, ASS/SSA, WebVTT, MP4 timed text) drawn with libass, beside the bitmap path.
//
// A text stream's decoder gives ASS event lines; they go into a libass track made from the stream's
// header, and every picture shown renders the track at the picture's size and time and blends it into
// the picture's overlay, where the bitmap subtitles are blended. A subtitle file named for the open is
// read whole at open into a track of its own, the subtitle choice after the file's streams.
//
//   open_input ── text_subs_load_file ──► file track ───┐
//   stream open ─ text_subs_open_stream ► stream track ─┼─► active track ─► text_subs_blend (play thread)
//   subtitle thread ─ text_subs_add ─────► stream track ┘
//
// Events stay in their track across seeks (a seek back into one shows it again without re-reading);
// an event decoded twice is kept once. Without libass none of this is used: the design's message and
// nothing drawn.
#include <cstdint>
#include <memory>
#include <string>

struct AVCodecContext;
struct AVSubtitle;

namespace vantor {

struct TEngineContext;
struct TVideoState;
struct TTextSubtitles;

struct TTextSubtitlesFree {
  void operator()(TTextSubtitles* p) const;
};
using TTextSubtitlesPtr = std::unique_ptr<TTextSubtitles, TTextSubtitlesFree>;

// Whether libass is loaded, so that text subtitles can be drawn.
bool text_subtitles_available();
// A fresh holder for one open media: no track, libass not started yet.
TTextSubtitlesPtr make_text_subtitles();

// Whether the codec of `avctx` is a text subtitle codec.
bool is_text_subtitle_codec(const AVCodecContext* avctx);

// Stream opening (the opener's thread, before the subtitle thread starts): a track from the stream's
// header becomes the active one. False when libass could not make it.
bool text_subs_open_stream(TVideoState* is, const AVCodecContext* avctx);
// Stream closing (after the subtitle thread has ended): the stream's track goes.
void text_subs_close_stream(TVideoState* is);
// Subtitle thread: the events of one decoded text subtitle go into the stream's track.
void text_subs_add(TVideoState* is, const AVSubtitle& sub);

// Open (demultiplexing thread, or the caller's with OpenInCallerThread): reads the whole file through
// the demuxer and decoder (text not in UTF-8 is read as CP1252) into the file track, numbered
// `choice_index`, and makes it the active track. False, with the reason logged, when it cannot.
bool text_subs_load_file(TEngineContext* ctx, TVideoState* is, const std::string& path, int choice_index);
// The file track's subtitle choice, or -1 without one.
int text_subs_file_index(TVideoState* is);
// Whether the file track is the one shown.
bool text_subs_file_selected(TVideoState* is);
// Stream switching (under the engine's stream lock): shows the file track, or stops showing it.
void text_subs_select_file(TVideoState* is, bool selected);

// A picture's identity: the same picture shown again (a repaint while paused) is restored from what
// lay under the text before the text is blended again, so nothing is blended twice.
struct TTextPicture {
  const void* slot;
  const void* overlay;
  int serial;
  double pts;
};
// Play thread: whether text_subs_blend has anything to do for the next picture (a track is active, or
// the text of the last blend is to be taken back). Takes no lock: the refresh calls it for every picture.
bool text_subs_may_draw(TVideoState* is);
// Play thread, with the picture's overlay locked: renders the active track at `pts` (seconds) for a
// picture of w x h and blends it into the three planes (Y, U, V at half size).
void text_subs_blend(TVideoState* is, const TTextPicture& picture, std::uint8_t* const planes[3],
                     const int pitches[3], int w, int h);

}  // namespace vantor
