#include "platform/native_window_size.h"

#include <cstdlib>

#include "platform/xcb_api.h"

namespace vantor {

// The X protocol through libxcb rather than Xlib: an Xlib request about a window that is gone
// reports through the process-wide error handler, whose default ends the process and which the host
// may have set for itself; xcb returns the error with the reply.
bool QueryNativeWindowSize(TWindowHandle handle, int& width, int& height) {
  // Window ids are 29-bit numbers; anything else is no X11 window.
  if (handle == 0 || handle > 0x1FFFFFFF) return false;
  xcb_connection_t* connection = XcbConnectDisplay();
  if (!connection) return false;
  const TXcb* xcb = Xcb();
  xcb_generic_error_t* error = nullptr;
  xcb_get_geometry_reply_t* reply =
      xcb->get_geometry_reply(connection, xcb->get_geometry(connection, xcb_drawable_t(handle)), &error);
  const bool ok = reply != nullptr;
  if (ok) {
    width = reply->width;
    height = reply->height;
  }
  std::free(reply);
  std::free(error);
  xcb->disconnect(connection);
  return ok;
}

}  // namespace vantor
