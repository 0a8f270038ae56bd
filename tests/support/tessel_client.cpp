/*
 * Talks to a child program line by line and turns a screen into RGB pixels. Start creates the
 * child and reads its report, so Ask, Status and Quit need a Start before them. The deadline
 * applies to each line read, not to a whole exchange. A missing answer or a failed screenshot step
 * is recorded as a test failure, and the test goes on.
 */
#include "support/tessel_client.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

#include "support/temp_dir.h"

namespace vantor::test {

bool TakeScreenShot(const std::string& display, const std::string& png, TScreenShot& shot) {
  const std::string ppm = png + ".ppm";
  std::string out;
  bool ok = true;
  if (RunProgram("/usr/bin/import", {"-display", display, "-window", "root", png}, out) != 0) {
    ADD_FAILURE() << "import: " << out;
    ok = false;
  }
  // The depth is forced to 8 because ReadPPM accepts only a maximum value of 255.
  if (ok && RunProgram("/usr/bin/convert", {png, "-depth", "8", ppm}, out) != 0) {
    ADD_FAILURE() << "convert: " << out;
    ok = false;
  }
  if (ok && !ReadPPM(ppm, shot.width, shot.height, shot.px)) {
    ADD_FAILURE() << "not a PPM: " << ppm;
    ok = false;
  }
  return ok;
}

TesselClient::TesselClient(std::string program, std::string display, std::vector<std::string> args,
                           std::vector<std::string> extraEnv, int deadlineMs)
    : program_(std::move(program)),
      args_(std::move(args)),
      env_{"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "VANTOR_TESSEL_DUMP_GEOMETRY=1", "LC_ALL=C", "LANG=C",
           // Under the asan preset: a system library's leak at exit is not ours.
           "LSAN_OPTIONS=suppressions=" VANTOR_SOURCE_DIR "/tests/gui/lsan_qt.supp"},
      deadlineMs_(deadlineMs) {
  // An extra entry replaces the default of its name (a Wayland run sets another platform and no X
  // display).
  for (const std::string& extra : extraEnv) {
    // The name keeps its '=', so "LANG=C" replaces "LANG=" entries and no longer name that merely
    // starts the same. Of two extra entries with one name the later wins.
    const std::string name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(env_, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    env_.push_back(extra);
  }
}

TesselClient::~TesselClient() = default;

bool TesselClient::Start(const std::function<void(const std::string& line)>& onLine) {
  child_ = std::make_unique<ChildProcess>(program_, args_, env_);
  if (!child_->Started()) return false;
  std::string line;
  while (child_->ReadLine(line, deadlineMs_)) {
    if (line == "ready") return true;
    std::istringstream s(line);
    std::string key;
    s >> key;
    // "origin 40 60" stores 40 and 60; the line still goes to `onLine` like the others.
    if (key == "origin") s >> originX_ >> originY_;
    if (onLine) onLine(line);
  }
  return false;
}

std::string TesselClient::Ask(const std::string& command) {
  child_->Write(command + "\n");
  std::string line;
  // Other lines are skipped, so output printed before the answer is not taken for it.
  while (child_->ReadLine(line, deadlineMs_))
    if (line.rfind("status", 0) == 0 || line.rfind("done", 0) == 0) return line;
  ADD_FAILURE() << "no answer to " << command;
  return "";
}

std::string TesselClient::Status(const std::string& key) {
  const std::string s = Ask("status");
  // The leading space makes the key match as a whole. In "status w=640 h=360" the key "w" is found
  // at 6, its value starts at 9 and ends before the space at 12, giving "640".
  const std::string tag = " " + key + "=";
  const size_t a = s.find(tag);
  if (a == std::string::npos) {
    ADD_FAILURE() << "no " << key << " in: " << s;
    return "";
  }
  const size_t from = a + tag.size();
  // The caption comes last and may hold spaces.
  if (key == "caption") return s.substr(from);
  const size_t end = s.find(' ', from);
  return s.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

int TesselClient::Quit() {
  child_->Write("quit\n");
  // End of input follows the command. A child still running at the deadline gives -1 and is left
  // to ChildProcess's destructor.
  child_->CloseInput();
  return child_->Wait(deadlineMs_);
}

}  // namespace vantor::test
