#include "platform/x11_connection.h"

#include <chrono>
#include <thread>

#include "platform/environment.h"
#include "platform/xcb_api.h"

namespace vantor {

TX11ConnectionHolder::TX11ConnectionHolder(int retryMs) {
  const auto display = GetEnv("DISPLAY");
  if (!display || display->empty()) return;
  const TXcb* xcb = Xcb();
  if (!xcb) return;
  constexpr int kStepMs = 20;
  for (int waited = 0;; waited += kStepMs) {
    xcb_connection_t* connection = xcb->connect(display->c_str(), nullptr);
    // A failed connection is still an object to give back.
    if (connection && !xcb->has_error(connection)) {
      FConnection = connection;
      break;
    }
    if (connection) xcb->disconnect(connection);
    if (waited >= retryMs) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
  }
}

TX11ConnectionHolder::~TX11ConnectionHolder() {
  if (FConnection) Xcb()->disconnect(static_cast<xcb_connection_t*>(FConnection));
}

}  // namespace vantor
