// Plays a media file in a plain X11 window, without a toolkit: x11_player FILE
#include <X11/Xlib.h>

#include <cstdio>

#include <vantor/platform/main_thread.h>
#include <vantor/platform/paths.h>
#include <vantor/player/viz_player.h>

int main(int argc, char** argv) {
  if (argc != 2) return std::fprintf(stderr, "usage: x11_player FILE\n"), 2;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::fprintf(stderr, "x11_player: cannot open the display\n"), 1;
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 640, 360, 0, 0, 0);
  XStoreName(display, window, argv[1]);
  XMapWindow(display, window);
  XSync(display, False);

  vantor::TVIZezize player;
  bool done = false;
  player.SetOnOpenFailed([&](vantor::TComponent*) {
    std::fprintf(stderr, "x11_player: %s\n", player.LastErrMsg().c_str());
    done = true;
  });
  player.SetOnState([&](vantor::TComponent*, vantor::TPlayState state) { done = done || state == vantor::psEnd; });
  if (!player.LoadAVLib(vantor::ExecutableFolder() + "LibAV") || !player.TryOpen(argv[1], window))
    return std::fprintf(stderr, "x11_player: %s\n", player.LastErrMsg().c_str()), 1;

  // This thread is the main thread: it serves the X connection and runs the calls the player's
  // threads hand to it (its events among them), waiting at most 20 ms for either.
  while (!done) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
    }
    vantor::CheckSynchronize(20);
  }
  player.Stop(true);
  XCloseDisplay(display);
  return 0;
}
