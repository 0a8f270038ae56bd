// Splitting a command-line text into arguments by the Microsoft C run-time's rules: blanks and tabs
// separate arguments, double quotes group them, backslashes escape a following double quote.
#pragma once

#include <string>
#include <vector>

namespace vantor {

// Splits Text (zero-terminated; null counts as empty) into arguments. Called twice: first with
// Argv and Area null, to count; then with a block of Argc pointers followed by Bytes characters,
// Argv pointing at its start and Area at its character part, to fill it. Both passes give the same
// counts. Argc includes one extra slot after the last argument, which points at an empty text (so
// an option at the very end reads an empty value); Bytes includes every terminator, that empty
// text's included.
void SplitCommandLine(const char* Text, char** Argv, char* Area, int& Argc, int& Bytes);

// The arguments of Text, by the same rules, without the extra empty slot. Text ends at its first
// zero byte.
std::vector<std::string> SplitCommandLineToVector(const std::string& Text);

}  // namespace vantor
