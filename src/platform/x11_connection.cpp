#include "platform/x11_connection.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/dynlib.h"
#include "platform/environment.h"

namespace vantor {

namespace {

struct TXlib {
  void* (*OpenDisplay)(const char*) = nullptr;
  int (*CloseDisplay)(void*) = nullptr;
};

// Loaded once and kept for the process: libX11 registers itself with the C library (atexit, locale
// hooks) and is not meant to be unloaded.
const TXlib& Xlib() {
  static TXlib lib;
  static std::once_flag once;
  std::call_once(once, [] {
    const TLibHandle handle = DynLibLoad("libX11.so.6");
    if (!handle) return;
    auto open = reinterpret_cast<void* (*)(const char*)>(DynLibSymbol(handle, "XOpenDisplay"));
    auto close = reinterpret_cast<int (*)(void*)>(DynLibSymbol(handle, "XCloseDisplay"));
    if (open && close) {
      lib.OpenDisplay = open;
      lib.CloseDisplay = close;
    }
  });
  return lib;
}

}  // namespace

TX11ConnectionHolder::TX11ConnectionHolder(int retryMs) {
  const auto display = GetEnv("DISPLAY");
  if (!display || display->empty()) return;
  const TXlib& x = Xlib();
  if (!x.OpenDisplay) return;
  constexpr int kStepMs = 20;
  for (int waited = 0;; waited += kStepMs) {
    FDisplay = x.OpenDisplay(display->c_str());
    if (FDisplay || waited >= retryMs) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
  }
}

TX11ConnectionHolder::~TX11ConnectionHolder() {
  if (FDisplay) Xlib().CloseDisplay(FDisplay);
}

}  // namespace vantor
