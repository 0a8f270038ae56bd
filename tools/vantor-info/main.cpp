// Prints the media information of each file named on the command line, as the decoder component
// reports it.
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "decoder/custom_decoder.h"
#include "loader/av_api.h"
#include "tool_cli.h"

using namespace vantor;

namespace {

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
  CLI::App app("Print the container, tags, chapters, programs and streams of each media FILE.", "vantor-info");
  app.add_option("--libs", libs, "Load the media libraries from DIR first (default: the system's libraries)")
    ->type_name("DIR");
  app.add_flag("--verbose", verbose, "Let the media libraries print their own warnings");
  app.add_option("FILE", files, "Media files; after -- every argument is a FILE")->type_name("")->required();
  tools::SetUpToolApp(app,
                      "  0  every FILE was read\n"
                      "  1  a FILE or the media libraries failed (one line per failure on standard error)\n"
                      "  2  usage error\n");
  if (const int status = tools::ParseToolArgs(app, argc, argv); status >= 0) return status;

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
