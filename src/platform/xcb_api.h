#pragma once
// The entries of libxcb the pack uses, bound at run time like the media libraries: the pack talks to
// the X server itself only to keep it from resetting while SDL reconnects and to ask a window's size.
//
// Threads: the table is filled once, on first use, and read-only afterwards.
#include <xcb/xcb.h>

namespace vantor {

struct TXcb {
  decltype(&::xcb_connect) connect = nullptr;
  decltype(&::xcb_connection_has_error) has_error = nullptr;
  decltype(&::xcb_get_geometry) get_geometry = nullptr;
  decltype(&::xcb_get_geometry_reply) get_geometry_reply = nullptr;
  decltype(&::xcb_disconnect) disconnect = nullptr;
};

// The bound entries, or nullptr when libxcb (or one of the entries) is not there.
const TXcb* Xcb();

// A connection to the display DISPLAY names, or nullptr (no libxcb, no DISPLAY, or the server
// refused); the caller gives it back with Xcb()->disconnect.
xcb_connection_t* XcbConnectDisplay();

}  // namespace vantor
