/*
 * Finds a subtitle file next to the media by probing names in a fixed order, and steps through a
 * sorted list of subtitle choices. Neither function keeps state between calls.
 */
#include "subtitle_choices.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace vantor::tools {

std::string SubtitleFileBeside(const std::string& media) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path path(media);
  if (!fs::is_regular_file(path, ec)) return {};
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string base = path.stem().string();
  const auto beside = [&](const std::string& name) -> std::string {
    // Media given without a folder yields a bare name too, not one starting with "./".
    const fs::path p = path.has_parent_path() ? dir / name : fs::path(name);
    return fs::is_regular_file(p, ec) ? p.string() : std::string();
  };
  if (std::string srt = beside(base + ".srt"); !srt.empty()) return srt;
  std::vector<std::string> tagged;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    // base.<tag>.srt with a tag of at least one character.
    if (name.size() > base.size() + 5 && name.compare(0, base.size() + 1, base + ".") == 0 &&
        name.compare(name.size() - 4, 4, ".srt") == 0 && e.is_regular_file(ec))
      tagged.push_back(name);
  }
  // Directory order is unspecified, so the smallest name is taken: clip.de.srt wins over
  // clip.en.srt.
  if (!tagged.empty()) return beside(*std::min_element(tagged.begin(), tagged.end()));
  return beside(base + ".ass");
}

int NextSubtitleChoice(const std::vector<int>& choices, int current) {
  // Needs ascending choices. With {0, 2, 5}, -1 gives 0, 2 gives 5 and 5 gives -1; an empty list
  // gives -1.
  const auto next = std::upper_bound(choices.begin(), choices.end(), current);
  return next == choices.end() ? -1 : *next;
}

}  // namespace vantor::tools
