// The host window shared with SDL: the routing of the window's messages between SDL, the host and
// the player, and the mapping of window coordinates to picture coordinates.
#include "engine/engine_sdl.h"
#include "engine/playback.h"
#include "player/custom_player.h"

namespace vantor {

// Puts a procedure in front of the window's current one that turns repaint and resize messages
// into SDL events on the playback's queue and forwards the rest. It holds `this` and the playback
// as plain pointers, so both must outlive its use.
void TCustomPlayer::InstallSDLWindowProc(THandle AScreenHandle) {
  TPlayback* playback = FPlayback.get();
  TWndProc hostProc = GetWindowProc(AScreenHandle);
  TWndProc sdlProc = MakeWndProc([this, playback, hostProc](TWindowHandle h, unsigned msg, std::uintptr_t w,
                                                       std::intptr_t l) -> std::intptr_t {
    SDL_Event event{};
    switch (msg) {
      case WM_PAINT:
      case WM_ERASEBKGND:
        event.type = SDL_VIDEOEXPOSE;
        break;
      case WM_WINDOWPOSCHANGED: {
        const auto* pos = reinterpret_cast<const TWindowPosRecord*>(l);
        // With SWP_NOSIZE the record's cx and cy carry no new size, so a pure move is consumed
        // without an event.
        if (!pos || (pos->flags & SWP_NOSIZE)) return 0;
        event.type = SDL_VIDEORESIZE;
        event.resize.w = pos->cx;
        event.resize.h = pos->cy;
        break;
      }
      default:
        return CallWindowProc(hostProc, h, msg, w, l);
    }
    // The flag is tested and the event pushed under one lock, so code that clears FSDLAlive under
    // it knows no push is still under way.
    TCriticalSectionGuard guard(playback->UpdateRectLock());
    if (FSDLAlive) playback->PushEvent(event);
    return 0;
  });
  {
    // Set before the procedure is installed, so that its first messages are not dropped.
    TCriticalSectionGuard guard(playback->UpdateRectLock());
    FSDLAlive = true;
  }
  SetWindowProc(AScreenHandle, sdlProc);
}

std::intptr_t TCustomPlayer::ScreenWndProc(TWindowHandle hwnd, unsigned msg, std::uintptr_t wparam,
                                           std::intptr_t lparam) {
  // Takes the message number as a parameter because WM_PAINT may also send SDL a WM_ERASEBKGND.
  auto sdl = [&](unsigned m) { return CallWindowProc(FSDLWndProc, hwnd, m, wparam, lparam); };
  auto host = [&] { return CallWindowProc(FScreenWndProc, hwnd, msg, wparam, lparam); };
  switch (msg) {
    case WM_ACTIVATE:
      sdl(msg);
      return host();
    case WM_PAINT: {
      // The procedure built in InstallSDLWindowProc takes this same lock again on this thread, so
      // the lock must allow re-entry.
      TCriticalSectionGuard guard(FPlayback->UpdateRectLock());
      const std::intptr_t result = sdl(msg);
      if (FPlayback->PausedPlaying()) sdl(WM_ERASEBKGND);
      return result;
    }
    // Neither SDL nor the host sees the close request, so it does not destroy the window.
    case WM_CLOSE:
      return 0;
    case WM_ERASEBKGND:
    case WM_WINDOWPOSCHANGED:
    case WM_QUERYNEWPALETTE:
    case WM_PALETTECHANGED:
      return sdl(msg);
    case WM_SETCURSOR:
      return FHijackCursor ? sdl(msg) : host();
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      SetWindowFocus(hwnd);
      return host();
    default:
      return host();
  }
}

void TCustomPlayer::UpdateScreenPosition() {
  if (!HasVideoState() || !FScreenHandle || !FSDLWndProc) return;
  TWindowPosRecord pos;
  pos.hwnd = FScreenPos.hwnd;
  pos.hwndInsertAfter = FScreenPos.hwndInsertAfter;
  pos.x = FScreenPos.x;
  pos.y = FScreenPos.y;
  pos.cx = FScreenPos.cx;
  pos.cy = FScreenPos.cy;
  pos.flags = FScreenPos.flags;
  // The record lives on this stack frame; that is enough because the call is direct and the
  // procedure above copies cx and cy into its event before returning.
  CallWindowProc(FSDLWndProc, FScreenHandle, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<std::intptr_t>(&pos));
}

// Maps a rectangle in window coordinates to frame pixels: order the edges, clip to the displayed
// picture, shift to its corner, then scale. With the picture at 100..740 and a frame 1280 wide,
// 90..420 is clipped to 100..420, shifted to 0..320 and scaled to 0..640.
TRect TCustomPlayer::DisplayToActualRect(const TRect& ADisplayRect) const {
  if (!HasVideoState()) return TRect();
  TRect r = ADisplayRect;
  if (r.Bottom < r.Top) std::swap(r.Top, r.Bottom);
  if (r.Right < r.Left) std::swap(r.Left, r.Right);
  const TRect d = FPlayback->DisplayRect();
  r.Left = std::max(r.Left, d.Left);
  r.Right = std::min(r.Right, d.Right);
  r.Top = std::max(r.Top, d.Top);
  r.Bottom = std::min(r.Bottom, d.Bottom);
  r.Left -= d.Left;
  r.Right -= d.Left;
  r.Top -= d.Top;
  r.Bottom -= d.Top;
  const int fw = FPlayback->FrameWidth(), fh = FPlayback->FrameHeight();
  // Guards the division; an axis without a known size stays in display units. Multiplying before
  // dividing keeps the precision of the integer arithmetic.
  if (d.Right > d.Left && fw > 0) {
    r.Left = r.Left * fw / (d.Right - d.Left);
    r.Right = r.Right * fw / (d.Right - d.Left);
  }
  if (d.Bottom > d.Top && fh > 0) {
    r.Top = r.Top * fh / (d.Bottom - d.Top);
    r.Bottom = r.Bottom * fh / (d.Bottom - d.Top);
  }
  return r;
}

}  // namespace vantor
