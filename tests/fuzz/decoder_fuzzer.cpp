// libFuzzer target: mutated media through the decoder component the way the tools use it (load, the
// information text, every picture and all the sound, seeks and key-frame steps). A crash is the
// sanitizer's; a hang (the run's read-and-seek budget spent), an exception escaping a decoder call or
// a failure without a reason is turned into a crash here, so that libFuzzer keeps the input.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "loader/ff_loader.h"
#include "support/bad_media.h"
#include "support/logger.h"
#include "support/temp_dir.h"

using namespace vantor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    GetLogger()->SetLogLevel(llQuiet);
    if (!FFLoader->Load(DecoderLibraries)) {
      std::fprintf(stderr, "decoder_fuzzer: %s\n", FFLoader->LastErrMsg().c_str());
      std::abort();
    }
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/vantor_decoder_fuzz_" + std::to_string(getpid());
  }();
  test::WriteFile(path, std::string(reinterpret_cast<const char*>(data), size));
  // The good generated files need a few thousand reads and seeks; ten times that is a hang.
  const test::DecoderRun run = test::ExerciseDecoder(path, 30000);
  std::remove(path.c_str());
  if (run.hang) {
    std::fprintf(stderr, "decoder_fuzzer: no end within the caps (%s, %d reads and seeks)\n", run.hangWhere.c_str(),
                 run.libraryCalls);
    std::abort();
  }
  if (!run.exception.empty()) {
    std::fprintf(stderr, "decoder_fuzzer: a decoder call threw: %s\n", run.exception.c_str());
    std::abort();
  }
  if (!run.opened && run.openError.empty()) {
    std::fprintf(stderr, "decoder_fuzzer: failed to open without a reason\n");
    std::abort();
  }
  return 0;
}
