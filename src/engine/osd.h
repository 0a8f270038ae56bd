#pragma once
// The on-screen display: a short text (and, if asked, a progress bar) drawn with libass over the
// picture on screen for a while, above the subtitles. The host sets it from any thread; the play
// thread renders it at the size of the picture shown, blends it in for the screen only and takes it
// out again before a capture can see the picture (display_picture), and repaints a paused picture
// when the display appears, changes or runs out.
//
//   host: osd_show ──► text, bar, until (lock) ──► play thread: osd_repaint_due ─► refresh
//                                                               osd_layer ───────► blend, show, restore
//
// Without libass nothing is drawn.
#include <memory>
#include <string>

namespace vantor {

struct TAssLayer;
struct TOnScreenDisplay;

struct TOnScreenDisplayFree {
  void operator()(TOnScreenDisplay* p) const;
};
using TOnScreenDisplayPtr = std::unique_ptr<TOnScreenDisplay, TOnScreenDisplayFree>;

TOnScreenDisplayPtr make_on_screen_display();

// Any thread: shows `text` (plain text; '\n' breaks lines) at the top left for `duration_ms`, with a
// bar along the bottom filled to `progress` (0..1; negative: no bar). An empty text without a bar, or
// a duration of 0 or less, hides the display.
void osd_show(TOnScreenDisplay* osd, const std::string& text, int duration_ms, double progress);

// Play thread: whether the picture on screen must be painted again because the display appeared,
// changed or ran out since it was drawn. Takes no lock.
bool osd_repaint_due(TOnScreenDisplay* osd);
// Play thread, once per picture shown: the display rendered for a w x h picture, or nullptr when
// there is nothing to draw now. The layer stays valid until the next call.
const TAssLayer* osd_layer(TOnScreenDisplay* osd, int w, int h);

}  // namespace vantor
