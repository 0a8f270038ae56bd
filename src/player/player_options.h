#pragma once
// The walk over option words shared by DefaultOptions. Internal header.
#include <functional>
#include <string>
#include <vector>

namespace vantor {

// Walks `words` from the first: a word "-name" (at least one character after the dash) is an option
// whose value is the next word (empty when there is none); the pair goes to `pair` and the walk moves
// two words on. Any other word goes to `invalid` and is skipped. True when every pair was accepted;
// a refused pair does not stop the walk.
bool WalkOptionWords(const std::vector<std::string>& words,
                     const std::function<bool(const std::string& name, const std::string& value)>& pair,
                     const std::function<void(const std::string& word)>& invalid);

}  // namespace vantor
