#pragma once
// vantor-play's subtitle choices: the subtitle file beside the media that it picks up by itself, and
// the order in which `j` goes through the file's subtitle streams, the subtitle file and none.
#include <string>
#include <vector>

namespace vantor::tools {

// The subtitle file of the same base name beside `media`: base.srt, else the first (by name) of
// base.<tag>.srt (a language tag, as in clip.en.srt), else base.ass; empty when none (or `media` is
// not a local file).
std::string SubtitleFileBeside(const std::string& media);

// The choice after `current` in `choices` (stream indexes in order, the subtitle file's last), or -1
// (none) after the last; the first after none.
int NextSubtitleChoice(const std::vector<int>& choices, int current);

}  // namespace vantor::tools
