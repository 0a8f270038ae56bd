#pragma once
// Readable English texts for the media libraries' negative error codes, from our own constant table
// rather than from the libraries, so that every message reads the same whatever build is loaded.
//
// The table keeps three families in a fixed order: negated socket error numbers, the libraries' tagged
// codes, and negated C run-time error numbers in the numbering the table was first written for. On
// this platform the libraries build their codes from the process's own errno values, so `error_text`
// first translates such a code to the row with the same meaning (see error_texts.cpp).
//
// Stateless; callable from any thread.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantor {

struct TErrorItem {
  std::int32_t err;
  const char* msg;
};

inline constexpr int kErrorTableCount = 174;

// The table, in lookup order. Codes are not unique; the first row with a code wins.
std::span<const TErrorItem> ErrorTable();

// First row whose code equals `code`, or nullptr. No errno translation: table codes only.
const TErrorItem* FindErrorItem(std::int32_t code);

// The message for `code`: the row with the same meaning, else "Error number %d occurred".
// With a non-empty prefix the result is prefix + ": " + message.
std::string error_text(std::string_view prefix, std::int32_t code);
std::string error_text(std::int32_t code);

}  // namespace vantor
