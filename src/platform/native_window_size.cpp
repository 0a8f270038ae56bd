#include "platform/native_window_size.h"

#include <cstdlib>

#include "platform/environment.h"
#include "platform/xcb_api.h"

namespace vantor {

// The X protocol through libxcb rather than Xlib: an Xlib request about a window that is gone
// reports through the process-wide error handler, whose default ends the process and which the host
// may have set for itself; xcb returns the error with the reply.
bool QueryNativeWindowSize(TWindowHandle handle, int& width, int& height) {
  // Window ids are 29-bit numbers; anything else is no X11 window.
  if (handle == 0 || handle > 0x1FFFFFFF) return false;
  const auto display = GetEnv("DISPLAY");
  if (!display || display->empty()) return false;
  const TXcb* xcb = Xcb();
  if (!xcb) return false;
  xcb_connection_t* connection = xcb->connect(display->c_str(), nullptr);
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
