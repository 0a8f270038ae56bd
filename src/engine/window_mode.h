#pragma once
// SDL's own window (no host window) while it plays: its caption and full screen, asked for from the
// host's thread and carried out by the play thread, which alone calls SDL's video functions.
#include <string>

namespace vantor {

struct TEngineContext;
struct TVideoState;

// Host's thread: the caption to give the window, and full screen on or off; the play thread applies
// both at the next kWindowEvent, which the caller pushes while a playback runs.
void request_window_caption(TEngineContext* ctx, const std::string& caption);
void request_full_screen(TEngineContext* ctx, bool on);
// Play thread, at kWindowEvent: sets the caption asked for and switches the screen surface to the
// screen's size (full screen) or back to the window's size before. False when SDL could not set the
// video mode.
bool apply_window_requests(TEngineContext* ctx, TVideoState* is);

}  // namespace vantor
