// vantor-make-media [--bench] <folder> [name...]
//
// Writes the test media (with --bench: the benchmark's clips) into <folder> (all of them, or only the
// named ones). Re-running rewrites
// the same bytes. Exits non-zero if any file could not be made.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <set>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "catalogue.h"

int main(int argc, char** argv) {
  const bool bench = argc > 1 && std::string(argv[1]) == "--bench";
  if (bench) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: vantor-make-media [--bench] <folder> [name...]\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::set<std::string> wanted(argv + 2, argv + argc);
  av_log_set_level(AV_LOG_ERROR);

  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "cannot create %s: %s\n", folder.c_str(), error.message().c_str());
    return 1;
  }
  int failures = 0;
  for (const auto& recipe : bench ? vantor::make_media::BenchCatalogue() : vantor::make_media::Catalogue()) {
    if (!wanted.empty() && !wanted.count(recipe.name)) continue;
    try {
      recipe.make(folder);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", recipe.name, e.what());
      ++failures;
    }
  }
  return failures ? 1 : 0;
}
