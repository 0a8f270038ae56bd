#pragma once
// The client size of a native window the pack did not register: an X11 window id asked of the X
// server (the display named by DISPLAY). A host that only hands the pack a window id (a plain X11
// program) reports no size; the player still needs it to fit the picture when the host sets none.
//
// Threads: any thread. Each call opens its own connection to the server, so it shares no Xlib state
// (and no error handler) with the host.
#include "platform/window_procs.h"

namespace vantor {

// False when the library, the server or the window cannot be reached.
bool QueryNativeWindowSize(TWindowHandle handle, int& width, int& height);

}  // namespace vantor
