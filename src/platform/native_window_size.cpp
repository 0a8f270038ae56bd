#include "platform/native_window_size.h"

#include <cstdlib>
#include <mutex>

#include <xcb/xcb.h>

#include "platform/dynlib.h"

namespace vantor {

namespace {

// The X protocol through libxcb rather than Xlib: an Xlib request about a window that is gone
// reports through the process-wide error handler, whose default ends the process and which the host
// may have set for itself; xcb returns the error with the reply.
struct TXcb {
  decltype(&::xcb_connect) connect = nullptr;
  decltype(&::xcb_connection_has_error) has_error = nullptr;
  decltype(&::xcb_get_geometry) get_geometry = nullptr;
  decltype(&::xcb_get_geometry_reply) get_geometry_reply = nullptr;
  decltype(&::xcb_disconnect) disconnect = nullptr;
};

// Loaded on first use and kept for the life of the process (like the libraries SDL loads itself).
const TXcb* Xcb() {
  static TXcb xcb;
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    const TLibHandle lib = DynLibLoad("libxcb.so.1");
    if (!lib) return;
    xcb.connect = reinterpret_cast<decltype(xcb.connect)>(DynLibSymbol(lib, "xcb_connect"));
    xcb.has_error = reinterpret_cast<decltype(xcb.has_error)>(DynLibSymbol(lib, "xcb_connection_has_error"));
    xcb.get_geometry = reinterpret_cast<decltype(xcb.get_geometry)>(DynLibSymbol(lib, "xcb_get_geometry"));
    xcb.get_geometry_reply =
        reinterpret_cast<decltype(xcb.get_geometry_reply)>(DynLibSymbol(lib, "xcb_get_geometry_reply"));
    xcb.disconnect = reinterpret_cast<decltype(xcb.disconnect)>(DynLibSymbol(lib, "xcb_disconnect"));
    ready = xcb.connect && xcb.has_error && xcb.get_geometry && xcb.get_geometry_reply && xcb.disconnect;
    if (!ready) DynLibFree(lib);
  });
  return ready ? &xcb : nullptr;
}

}  // namespace

bool QueryNativeWindowSize(TWindowHandle handle, int& width, int& height) {
  // Window ids are 29-bit numbers; anything else is no X11 window.
  if (handle == 0 || handle > 0x1FFFFFFF) return false;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  const TXcb* xcb = Xcb();
  if (!xcb) return false;
  xcb_connection_t* connection = xcb->connect(display, nullptr);
  bool ok = false;
  if (connection && !xcb->has_error(connection)) {
    xcb_generic_error_t* error = nullptr;
    xcb_get_geometry_reply_t* reply =
        xcb->get_geometry_reply(connection, xcb->get_geometry(connection, xcb_drawable_t(handle)), &error);
    if (reply) {
      width = reply->width;
      height = reply->height;
      ok = true;
    }
    std::free(reply);
    std::free(error);
  }
  // A failed connection is still an object to give back.
  if (connection) xcb->disconnect(connection);
  return ok;
}

}  // namespace vantor
