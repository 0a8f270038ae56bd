#pragma once
// vantor-play's list of files: which one plays after the current one ends or a key moves on or back,
// and how often a file is played again (--loop-file).
#include <cstddef>
#include <string>

namespace vantor::tools {

// How a file's playback ended.
enum class TFileEnd { kEnded, kNext, kPrevious, kQuit, kFailed };

// The number of times --loop-file plays a file again: "inf" (or "yes") is -1, for ever; "no" 0;
// else a whole number from 0. False for anything else.
bool ParseLoopCount(const std::string& text, int& count);

// The index of the file to play after `current` of `count` ended as `how`: the next one after an end,
// a failure or a skip, the previous one (the first stays the first) on a step back; `count` (past the
// end) when nothing follows. With `loop` the list starts again after its last file.
std::size_t NextFile(std::size_t current, std::size_t count, TFileEnd how, bool loop);

}  // namespace vantor::tools
