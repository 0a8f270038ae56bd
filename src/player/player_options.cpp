// FFmpeg-style options handed to the player's option store for the next open.
#include "player/player_options.h"

#include "loader/av_api.h"
#include "loader/ff_loader.h"
#include "platform/command_line.h"
#include "player/custom_player.h"
#include "player/player_seams.h"
#include "support/logger.h"

namespace vantor {

bool WalkOptionWords(const std::vector<std::string>& words,
                     const std::function<bool(const std::string&, const std::string&)>& pair,
                     const std::function<void(const std::string&)>& invalid) {
  bool result = true;
  std::size_t i = 0;
  while (i < words.size()) {
    const std::string& word = words[i];
    if (word.size() > 1 && word[0] == '-') {
      // The next word is taken as the value without looking at it, so a negative number can be
      // one. For "-a -b c" the pair is ("a", "-b") and "c" is then invalid; for a final "-a" the
      // value is empty.
      const std::string value = i + 1 < words.size() ? words[i + 1] : std::string();
      if (!pair(word.substr(1), value)) result = false;
      i += 2;
    } else {
      invalid(word);
      ++i;
    }
  }
  return result;
}

bool TCustomPlayer::opt_default(const std::string& opt, const std::string& arg) {
  // The store's opt_default is reached only with the media libraries loaded; without them the
  // option is refused and reported, and the store is left untouched.
  if (!MediaLibrariesLoaded()) {
    ReportError("FFmpeg libraries not loaded.");
    return false;
  }
  std::string errorText;
  if (OptionStoreDefault(FOptions.get(), opt, arg, errorText) != 0) {
    SetLastErrMsg(errorText);
    return false;
  }
  return true;
}

bool TCustomPlayer::DefaultOptions(const std::string& AOptions) {
  // An empty text succeeds even when the libraries are not loaded, since no pair reaches
  // opt_default.
  if (AOptions.empty()) return true;
  GetLogger()->Log(this, llInfo, "ParseOptions: " + AOptions);
  const std::vector<std::string> words = SplitCommandLineToVector(AOptions);
  return WalkOptionWords(
      words, [this](const std::string& name, const std::string& value) { return opt_default(name, value); },
      [this](const std::string&) {
        // The newline is meant for av_log. The logger gets sizeof kInvalid - 2 characters, which
        // cuts off both the terminating null and that newline.
        static const char kInvalid[] = "Invalid option found while parsing options, ignore\n";
        if (avutil::av_log) {
          avutil::av_log(nullptr, AV_LOG_ERROR, "%s", kInvalid);
        } else {
          // Before the libraries are loaded their log is not there; the logger takes the line directly.
          GetLogger()->Log(this, llError, std::string(kInvalid, sizeof kInvalid - 2));
        }
      });
}

}  // namespace vantor
