// Loads the media libraries and SDL through the pack's loaders and prints what they bound, with
// versions.
#include <cstdio>
#include <string>

#include "loader/av_api.h"
#include "loader/bindings.h"
#include "loader/ff_loader.h"
#include "loader/sdl_loader.h"
#include "platform/dynlib.h"
#include "tool_cli.h"

using namespace vantor;

namespace {

// The version is packed as the major number above bit 16, then one byte each for minor and micro:
// 0x3C0364 gives 60.3.100.
std::string VersionText(unsigned v) {
  return std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xff) + "." + std::to_string(v & 0xff);
}

// Most cases call into the library itself, so main asks for a version only after Load has
// succeeded for `lib`.
std::string LibraryVersion(TLibrary lib) {
  switch (lib) {
    case avCodec: return VersionText(avcodec::avcodec_version());
    case avDevice: return VersionText(avdevice::avdevice_version());
    case avFilter: return VersionText(avfilter::avfilter_version());
    case avFormat: return VersionText(avformat::avformat_version());
    case avUtil: return VersionText(avutil::avutil_version());
    case swResample: return VersionText(swresample::swresample_version());
    case swScale: return VersionText(swscale::swscale_version());
    case libSoundTouch: return soundtouch::soundtouch_getVersionString();
    case libAss: {
      // libass writes its version as hexadecimal digits (0x01701000 for 0.17.1): shown as it is.
      char text[16];
      // "0x", eight digits and the terminating zero take 11 of the 16 bytes.
      std::snprintf(text, sizeof text, "0x%08x", unsigned(ass::ass_library_version()));
      return text;
    }
    // A library without a case above has no version call to ask, so the column holds a word
    // instead of a number.
    default: return "system";
  }
}

// SDL as a player loads it (its own loader, the same folder-first rule): one line like the others.
bool PrintSDL(const std::string& folder) {
  TSDLLoader sdl;
  if (!sdl.Load(folder, kSDLLibraryFile)) {
    std::printf("%-22s FAILED: %s\n", kSDLLibraryFile, sdl.LastErrMsg().c_str());
    return false;
  }
  int bound = 0;
// Each entry listed in sdl.inc expands to one statement that adds 1 when its pointer in `sdl` is
// set, so the count follows the list. The macro has to be defined before the include.
#define VANTOR_SDL_ENTRY(field, exported) bound += sdl.field != nullptr;
#include "loader/entries/sdl.inc"
#undef VANTOR_SDL_ENTRY
  const TSDL_version v = sdl.SDLVersion();
  const std::string version = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  std::printf("%-22s %-10s %3d entries bound  (%s)\n", kSDLLibraryFile, version.c_str(), bound,
              DynLibPathOf(reinterpret_cast<const void*>(sdl.SDL_Linked_Version)).c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  CLI::App app("Load the FFmpeg libraries, the C run-time, SoundTouch, libass and SDL 1.2 as the pack does, and print\n"
               "each one's version, the number of entry points bound and the file it came from. Libraries are\n"
               "looked up in FOLDER first, then through the system's search.",
               "vantor-libs");
  // A folder that is not there is a mistake, not a request for the system's libraries.
  app.add_option("FOLDER", folder, "Library folder to search first (default: only the system's search)")
    ->type_name("")
    ->check(CLI::ExistingDirectory);
  tools::SetUpToolApp(app,
                      "  0  every library was loaded\n"
                      "  1  a library could not be loaded (its line says why)\n"
                      "  2  usage error\n");
  // A status of 0 or more ends the run with that exit code; a negative one means carry on.
  if (const int status = tools::ParseToolArgs(app, argc, argv); status >= 0) return status;

  // Set before the first Load, so that the folder applies to every library in the loop.
  if (!folder.empty()) FFLoader->SetLibraryPath(folder);
  int failures = 0;
  // A failed library is counted and skipped, so the ones after it still get their lines.
  for (int l = 0; l < kLibraryCount; ++l) {
    const auto lib = TLibrary(l);
    if (!FFLoader->Load(lib)) {
      std::printf("%-22s FAILED: %s\n", FFLoader->LibraryNames(lib).c_str(), FFLoader->LastErrMsg().c_str());
      ++failures;
      continue;
    }
    int bound = 0, missing = 0;
    std::string path;
    // A null address counts as absent. The path comes from the first bound address that yields
    // one; later entries are tried only while it is still empty.
    for (const auto& e : bindings::BoundEntries(lib)) {
      (e.address ? bound : missing)++;
      if (path.empty() && e.address) path = DynLibPathOf(e.address);
    }
    std::printf("%-22s %-10s %3d entries bound", FFLoader->LibraryNames(lib).c_str(), LibraryVersion(lib).c_str(), bound);
    if (missing) std::printf(", %d optional absent", missing);
    std::printf("  (%s)\n", path.c_str());
  }
  // SDL has its own loader, outside the TLibrary loop, so it takes the folder directly and its
  // failure is added here.
  if (!PrintSDL(folder)) ++failures;
  return failures ? 1 : 0;
}
