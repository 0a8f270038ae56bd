#include "platform/command_line.h"

#include <memory>

namespace vantor {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// The text is UTF-8. The Windows form of this routine copies a lead byte of a double-byte character
// set together with its trail byte, so that the trail byte is never taken for a quote, backslash
// or blank; UTF-8 has no such lead bytes, and its multi-byte sequences never contain a byte below
// 0x80, so every byte can be looked at on its own.
void SplitCommandLine(const char* Text, char** Argv, char* Area, int& Argc, int& Bytes) {
  const char* p = Text != nullptr ? Text : "";
  Argc = 0;
  Bytes = 0;
  auto put = [&](char c) {
    if (Area != nullptr) *Area++ = c;
    ++Bytes;
  };

  for (;;) {
    while (IsBlank(*p)) ++p;
    if (*p == '\0') break;

    if (Argv != nullptr) Argv[Argc] = Area;
    ++Argc;

    bool quoting = false;
    for (;;) {
      bool copy = true;
      int slashes = 0;
      while (*p == '\\') {
        ++p;
        ++slashes;
      }
      if (*p == '"') {
        // An even run of backslashes before a quote halves and leaves the quote as a delimiter;
        // an odd run halves and escapes it.
        if (slashes % 2 == 0) {
          if (quoting && p[1] == '"') {
            // Two quotes in a row while quoting: a literal quote, and quoting goes on.
            ++p;
          } else {
            copy = false;
            quoting = !quoting;
          }
        }
        slashes /= 2;
      }
      for (; slashes > 0; --slashes) put('\\');

      if (*p == '\0' || (!quoting && IsBlank(*p))) break;
      if (copy) put(*p);
      ++p;
    }
    put('\0');
  }

  // The extra slot: an empty text after the last argument.
  if (Argv != nullptr) Argv[Argc] = Area;
  ++Argc;
  put('\0');
}

std::vector<std::string> SplitCommandLineToVector(const std::string& Text) {
  int argc = 0;
  int bytes = 0;
  SplitCommandLine(Text.c_str(), nullptr, nullptr, argc, bytes);

  auto argv = std::make_unique<char*[]>(static_cast<size_t>(argc));
  auto area = std::make_unique<char[]>(static_cast<size_t>(bytes));
  int filledArgc = 0;
  int filledBytes = 0;
  SplitCommandLine(Text.c_str(), argv.get(), area.get(), filledArgc, filledBytes);

  std::vector<std::string> result;
  result.reserve(static_cast<size_t>(argc - 1));
  for (int i = 0; i + 1 < filledArgc; ++i) result.emplace_back(argv[i]);
  return result;
}

}  // namespace vantor
