#pragma once
// TesselDemo run as a child process with its probe switched on (VANTOR_TESSEL_DUMP_GEOMETRY), on a
// private X server, and the probe's line protocol: the report up to "ready", then one command per
// line answered by one "status ..." or "done ..." line. Also the screenshot of that X server the GUI
// tests read their pixels from.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/media.h"
#include "support/xvfb.h"

namespace vantor::test {

// The X server's root window as 8-bit RGB.
struct TScreenShot {
  int width = 0, height = 0;
  std::vector<unsigned char> px;
  Rgb at(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {px[i], px[i + 1], px[i + 2]};
  }
};

// Takes the screenshot through ImageMagick's import (to `png`, which stays for a look after a
// failure) and convert (to a PPM beside it). Each failing step is a test failure; false then.
bool TakeScreenShot(const std::string& display, const std::string& png, TScreenShot& shot);

class TesselClient {
public:
  // `program` on `display` with the probe's environment (C locale, the xcb platform, the leak
  // suppressions of Qt under the asan preset) plus `extraEnv`, whose entries replace the defaults of
  // the same name; not started yet.
  TesselClient(std::string program, std::string display, std::vector<std::string> args = {},
               std::vector<std::string> extraEnv = {}, int deadlineMs = 60000);
  ~TesselClient();
  TesselClient(const TesselClient&) = delete;
  TesselClient& operator=(const TesselClient&) = delete;

  // Starts it and reads its report up to "ready", handing every other line to `onLine` and keeping
  // the window's origin on the screen; false when it did not start or ended before "ready".
  bool Start(const std::function<void(const std::string& line)>& onLine = nullptr);
  // Sends a command and returns its one-line answer ("" with a test failure when none came).
  std::string Ask(const std::string& command);
  // The "status" answer's field `key`: up to the next space, or, for the last field (the caption),
  // the rest of the line.
  std::string Status(const std::string& key);
  // Closes the window through its standard input; its exit status (see ChildProcess::Wait).
  int Quit();

  ChildProcess& Process() { return *child_; }
  int OriginX() const { return originX_; }
  int OriginY() const { return originY_; }

private:
  std::string program_;
  std::vector<std::string> args_, env_;
  int deadlineMs_;
  std::unique_ptr<ChildProcess> child_;
  int originX_ = 0, originY_ = 0;
};

}  // namespace vantor::test
