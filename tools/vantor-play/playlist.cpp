/*
 * Parses a repeat count, with -1 for endless, and picks the playlist index that follows once a
 * file's repeats are used up or it ended another way.
 */
#include "playlist.h"

#include <cstdlib>

namespace vantor::tools {

bool ParseLoopCount(const std::string& text, int& count) {
  if (text == "inf" || text == "yes") {
    count = -1;
    return true;
  }
  if (text == "no") {
    count = 0;
    return true;
  }
  // Nine digits at most keep atoi within a 32-bit int; signs and spaces are refused.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  count = std::atoi(text.c_str());
  return true;
}

std::size_t NextFile(std::size_t current, std::size_t count, TFileEnd how, bool loop) {
  // The index count, one past the last file, ends the caller's loop.
  if (how == TFileEnd::kQuit) return count;
  if (how == TFileEnd::kPrevious) {
    if (current > 0) return current - 1;
    // Without loop, going back from the first file plays it again.
    return loop ? count - 1 : 0;
  }
  if (current + 1 < count) return current + 1;
  return loop ? 0 : count;
}

}  // namespace vantor::tools
