#include "platform/xcb_api.h"

#include <mutex>

#include "platform/dynlib.h"
#include "platform/environment.h"

namespace vantor {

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

xcb_connection_t* XcbConnectDisplay() {
  const auto display = GetEnv("DISPLAY");
  if (!display || display->empty()) return nullptr;
  const TXcb* xcb = Xcb();
  if (!xcb) return nullptr;
  xcb_connection_t* connection = xcb->connect(display->c_str(), nullptr);
  if (connection && !xcb->has_error(connection)) return connection;
  // A failed connection is still an object to give back.
  if (connection) xcb->disconnect(connection);
  return nullptr;
}

}  // namespace vantor
