#include "platform/x11_connection.h"

#include <chrono>
#include <thread>

#include "platform/environment.h"
#include "platform/xcb_api.h"

namespace vantor {

TX11ConnectionHolder::TX11ConnectionHolder(int retryMs) {
  // Without a display or libxcb no attempt can succeed: nothing to wait for.
  const auto display = GetEnv("DISPLAY");
  if (!display || display->empty() || !Xcb()) return;
  constexpr int kStepMs = 20;
  for (int waited = 0; !(FConnection = XcbConnectDisplay()) && waited < retryMs; waited += kStepMs)
    std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
}

TX11ConnectionHolder::~TX11ConnectionHolder() {
  if (FConnection) Xcb()->disconnect(static_cast<xcb_connection_t*>(FConnection));
}

}  // namespace vantor
