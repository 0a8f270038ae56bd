#pragma once
// Window procedures for native windows that a host shares with the pack.
//
// The pack draws into a host's window (an X11 window id) and must see some of its messages (paint,
// resize, mouse clicks) in the order and with the routing the player decides, while the host keeps
// its own handling. The host registers the window with its own procedure and forwards the window's
// events here as messages with the classic numbers below; the pack may put procedures in front of
// the current one (SetWindowProc returns the one it replaces, which the new one calls through) and
// put the old one back later.
//
// The host also reports the window's client size (so that other threads can read it) and installs
// hooks for what only its toolkit can do: give a window the keyboard focus, and repaint it.
//
// Threads: the registry has its own lock, held only to read or replace an entry, never while a
// procedure or hook runs. Procedures run on the thread that sends the message (the host's thread).
#include <cstdint>
#include <functional>
#include <memory>

namespace vantor {

using TWindowHandle = std::uintptr_t;

// Message numbers.
enum : unsigned {
  WM_SIZE = 5,
  WM_ACTIVATE = 6,
  WM_PAINT = 15,
  WM_CLOSE = 16,
  WM_ERASEBKGND = 20,
  WM_SETCURSOR = 32,
  WM_WINDOWPOSCHANGED = 71,
  WM_LBUTTONDOWN = 513,
  WM_LBUTTONUP = 514,
  WM_RBUTTONDOWN = 516,
  WM_RBUTTONUP = 517,
  WM_MBUTTONDOWN = 519,
  WM_MBUTTONUP = 520,
  WM_QUERYNEWPALETTE = 783,
  WM_PALETTECHANGED = 785,
};

// Flags of the window-position record (WM_WINDOWPOSCHANGED's second parameter points at one).
enum : unsigned { SWP_NOSIZE = 1, SWP_NOMOVE = 2, SWP_NOZORDER = 4 };

struct TWindowPosRecord {
  TWindowHandle hwnd = 0;
  TWindowHandle hwndInsertAfter = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
  unsigned flags = 0;
};

using TWndProcFn = std::function<std::intptr_t(TWindowHandle, unsigned, std::uintptr_t, std::intptr_t)>;
using TWndProc = std::shared_ptr<const TWndProcFn>;

TWndProc MakeWndProc(TWndProcFn fn);

// Registers a host window with its own procedure (replacing any registration of that handle).
void RegisterWindow(TWindowHandle handle, TWndProc hostProc);
// Forgets the window (its procedures and size).
void UnregisterWindow(TWindowHandle handle);
// The window's current procedure; empty for an unknown window.
TWndProc GetWindowProc(TWindowHandle handle);
// Installs `proc` as the window's procedure and returns the one it replaces (empty for an unknown
// window, which then stays unknown).
TWndProc SetWindowProc(TWindowHandle handle, TWndProc proc);
// Calls `proc` (0 when empty).
std::intptr_t CallWindowProc(const TWndProc& proc, TWindowHandle handle, unsigned msg, std::uintptr_t wparam,
                             std::intptr_t lparam);
// Sends a message to the window's current procedure; 0 for an unknown window.
std::intptr_t SendWindowMessage(TWindowHandle handle, unsigned msg, std::uintptr_t wparam = 0, std::intptr_t lparam = 0);

// The window's client size as the host last reported it (0 x 0 when unknown). For a window no host
// registered, the size the X server gives it; false when it cannot be had.
void SetWindowClientSize(TWindowHandle handle, int width, int height);
bool GetWindowClientSize(TWindowHandle handle, int& width, int& height);

// Hooks of the host's toolkit; without them the calls do nothing.
struct TWindowHooks {
  std::function<void(TWindowHandle)> SetFocus;    // host's thread
  std::function<void(TWindowHandle)> Invalidate;  // any thread: repaint the window soon
};
void SetWindowHooks(TWindowHooks hooks);
void SetWindowFocus(TWindowHandle handle);
void InvalidateWindow(TWindowHandle handle);

}  // namespace vantor
