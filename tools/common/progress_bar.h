// A progress bar on standard error for tools that work for a while. It is drawn only when standard
// error is a terminal (and TERM is not "dumb"); otherwise every call does nothing, so that logs and
// pipes receive no carriage returns and no partial lines.
#pragma once

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vantor::tools {

class TProgressBar {
public:
  explicit TProgressBar(std::string ATool) : FTool(std::move(ATool)) {
    const char* term = std::getenv("TERM");
    FEnabled = isatty(STDERR_FILENO) == 1 && !(term && std::strcmp(term, "dumb") == 0);
  }
  ~TProgressBar() { Clear(); }
  TProgressBar(const TProgressBar&) = delete;
  TProgressBar& operator=(const TProgressBar&) = delete;

  bool Enabled() const { return FEnabled; }

  // AFraction of the work is done (clamped to 0..1; NaN: unknown, only ALabel moves). Redrawn at
  // most ten times a second, and whenever the whole percentage changes.
  void Update(double AFraction, const std::string& ALabel) {
    if (!FEnabled) return;
    const int percent = std::isnan(AFraction) ? -1 : int(std::clamp(AFraction, 0.0, 1.0) * 100);
    const auto now = std::chrono::steady_clock::now();
    if (FDrawn && percent == FPercent && now - FLastDraw < std::chrono::milliseconds(100)) return;
    FPercent = percent;
    FLastDraw = now;
    std::string line = FTool + " ";
    const int columns = Columns();
    if (percent >= 0) {
      const int cells = std::clamp(columns / 3, 10, 40);
      const int full = percent * cells / 100;
      line += "[" + std::string(std::size_t(full), '#') + std::string(std::size_t(cells - full), '.') + "] ";
      char number[16];
      std::snprintf(number, sizeof number, "%3d%% ", percent);
      line += number;
    }
    line += ALabel;
    // One terminal line: never wrap, or the next redraw would leave the first part behind.
    if (int(line.size()) > columns - 1) line.resize(std::size_t(std::max(columns - 1, 0)));
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    FDrawn = true;
  }

  // Erases the bar so that the next line starts clean (a failure or the summary).
  void Clear() {
    if (!FEnabled || !FDrawn) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    FDrawn = false;
  }

private:
  static int Columns() {
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
  }

  std::string FTool;
  bool FEnabled = false;
  bool FDrawn = false;
  int FPercent = -2;
  std::chrono::steady_clock::time_point FLastDraw;
};

}  // namespace vantor::tools
