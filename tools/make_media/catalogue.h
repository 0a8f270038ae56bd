// The list of generated media: one recipe per file, named as in tests/support/media.h.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace vantor::make_media {

struct Recipe {
  const char* name;
  // Writes `name` into the folder. Recipes run in list order; a later one may read an earlier file.
  std::function<void(const std::filesystem::path& folder)> make;
};

const std::vector<Recipe>& Catalogue();
// The benchmark's clips: large, made only on request (vantor-make-media --bench <folder>).
const std::vector<Recipe>& BenchCatalogue();

}  // namespace vantor::make_media
