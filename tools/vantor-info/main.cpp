// Prints the media information of each file named on the command line, as the decoder component
// reports it. Exit status: 0 when every file was read, 1 when a file or the libraries failed, 2 for a
// usage error.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/custom_decoder.h"
#include "loader/av_api.h"

using namespace vantor;

namespace {

const char kUsage[] =
  "Usage: vantor-info [--libs DIR] [--verbose] FILE...\n"
  "Print the container, tags, chapters, programs and streams of each media FILE.\n"
  "\n"
  "  --libs DIR   load the media libraries from DIR first (default: the system's libraries)\n"
  "  --verbose    let the media libraries print their own warnings\n"
  "  --help       show this text\n"
  "  --           end of options: every later argument is a FILE\n"
  "\n"
  "Exit status: 0 when every FILE was read, 1 when a FILE or the libraries failed, 2 for a usage error.\n";

int UsageError(const char* fmt, const char* arg) {
  std::fprintf(stderr, "vantor-info: ");
  std::fprintf(stderr, fmt, arg);
  std::fprintf(stderr, "\n%s", kUsage);
  return 2;
}

// The component ends its lines with "\r\n"; a terminal tool on this platform writes "\n".
void PrintText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  std::fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // Decimal separators follow the user's locale, as the information text promises.
  std::setlocale(LC_ALL, "");

  std::string libs;
  bool verbose = false;
  std::vector<std::string> files;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (optionsDone || a[0] != '-' || a[1] == '\0') {
      files.emplace_back(a);
    } else if (!std::strcmp(a, "--")) {
      optionsDone = true;
    } else if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!std::strcmp(a, "--verbose")) {
      verbose = true;
    } else if (!std::strcmp(a, "--libs")) {
      if (++i >= argc) return UsageError("option %s needs a folder", a);
      libs = argv[i];
    } else {
      return UsageError("unknown option %s", a);
    }
  }
  if (files.empty()) return UsageError("%s", "no FILE given");

  TCustomDecoder decoder;
  // An empty folder means the system's search.
  if (!decoder.LoadAVLib(libs)) {
    std::fprintf(stderr, "vantor-info: %s\n", decoder.LastErrMsg().c_str());
    return 1;
  }
  // Failures are reported through LastErrMsg; the libraries' own lines would repeat them.
  if (!verbose) avutil::av_log_set_level(AV_LOG_QUIET);

  int status = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!decoder.LoadFile(files[i])) {
      std::fflush(stdout);
      std::fprintf(stderr, "vantor-info: %s\n", decoder.LastErrMsg().c_str());
      status = 1;
      continue;
    }
    if (i > 0) std::fputc('\n', stdout);
    PrintText(decoder.FileInfoText());
    decoder.CloseFile();
  }
  return status;
}
