#pragma once
// A connection to the X server held open while SDL (re)connects.
//
// An X server that resets when its last client leaves (Xvfb, Xephyr and some kiosk servers do by
// default) refuses connections while it resets. SDL 1.2 connects twice in a row at init (once to see
// whether X11 is there, once to use it), and a playback's SDL_Quit before the next SDL_Init drops its
// connection too: in a process with no other client the second connection then fails now and then
// ("Couldn't open X11 display"). Holding one connection across those moments keeps the server from
// resetting. libxcb is loaded at run time like the other libraries (xcb_api.h); without it, or
// without DISPLAY, the holder does nothing.
namespace vantor {

class TX11ConnectionHolder {
 public:
  // Connects to $DISPLAY; a server that is just resetting is given up to `retryMs` to come back.
  explicit TX11ConnectionHolder(int retryMs = 500);
  ~TX11ConnectionHolder();
  TX11ConnectionHolder(const TX11ConnectionHolder&) = delete;
  TX11ConnectionHolder& operator=(const TX11ConnectionHolder&) = delete;

  bool Connected() const { return FConnection != nullptr; }

 private:
  void* FConnection = nullptr;  // an xcb_connection_t, kept out of this header
};

}  // namespace vantor
