/*
 * Keeps one process-wide map from window handle to procedure and client size, plus one set of
 * hooks, behind a single mutex. Sending a message copies the procedure's shared pointer out under
 * the lock and calls it after the release, so a procedure may call back into these functions
 * without deadlock. Focus and repaint requests copy their hook out the same way.
 */
#include "platform/window_procs.h"

#include <map>
#include <mutex>

#include "platform/native_window_size.h"

namespace vantor {

namespace {

struct TWindowEntry {
  TWndProc proc;
  int width = 0;
  int height = 0;
};

struct TRegistry {
  std::mutex lock;
  std::map<TWindowHandle, TWindowEntry> windows;  // guarded by lock
  TWindowHooks hooks;                             // guarded by lock
};

TRegistry& Registry() {
  static TRegistry* registry = new TRegistry;  // outlives every static that may send a message
  return *registry;
}

}  // namespace

TWndProc MakeWndProc(TWndProcFn fn) { return std::make_shared<const TWndProcFn>(std::move(fn)); }

void RegisterWindow(TWindowHandle handle, TWndProc hostProc) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  // Creates the entry when absent; for a handle already present only the procedure changes and the
  // last reported size stays.
  r.windows[handle].proc = std::move(hostProc);
}

void UnregisterWindow(TWindowHandle handle) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.windows.erase(handle);
}

TWndProc GetWindowProc(TWindowHandle handle) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.windows.find(handle);
  return it == r.windows.end() ? TWndProc() : it->second.proc;
}

TWndProc SetWindowProc(TWindowHandle handle, TWndProc proc) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.windows.find(handle);
  if (it == r.windows.end()) return TWndProc();
  TWndProc old = std::move(it->second.proc);
  it->second.proc = std::move(proc);
  return old;
}

std::intptr_t CallWindowProc(const TWndProc& proc, TWindowHandle handle, unsigned msg, std::uintptr_t wparam,
                             std::intptr_t lparam) {
  // Tests both the pointer and the function it holds, since calling an empty std::function throws.
  if (!proc || !*proc) return 0;
  return (*proc)(handle, msg, wparam, lparam);
}

std::intptr_t SendWindowMessage(TWindowHandle handle, unsigned msg, std::uintptr_t wparam, std::intptr_t lparam) {
  // The returned shared pointer keeps the procedure alive for the call, even if it is replaced or
  // unregistered meanwhile.
  return CallWindowProc(GetWindowProc(handle), handle, msg, wparam, lparam);
}

void SetWindowClientSize(TWindowHandle handle, int width, int height) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.windows.find(handle);
  // A size reported before RegisterWindow is dropped, not kept for later.
  if (it == r.windows.end()) return;
  it->second.width = width;
  it->second.height = height;
}

bool GetWindowClientSize(TWindowHandle handle, int& width, int& height) {
  {
    // This scope ends the lock before the X server is asked, so a slow reply does not hold up
    // other registry calls.
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.windows.find(handle);
    if (it != r.windows.end()) {
      width = it->second.width;
      height = it->second.height;
      return true;
    }
  }
  // A window no host registered (a plain X11 program's): the X server knows its size.
  return QueryNativeWindowSize(handle, width, height);
}

void SetWindowHooks(TWindowHooks hooks) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  // Replaces both hooks together; one left empty in the argument is switched off.
  r.hooks = std::move(hooks);
}

void SetWindowFocus(TWindowHandle handle) {
  std::function<void(TWindowHandle)> hook;
  {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    hook = r.hooks.SetFocus;
  }
  if (hook) hook(handle);
}

void InvalidateWindow(TWindowHandle handle) {
  std::function<void(TWindowHandle)> hook;
  {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    hook = r.hooks.Invalidate;
  }
  if (hook) hook(handle);
}

}  // namespace vantor
