/*
 * Turns positions, paths and filter strings into text without touching a window or a file. The web
 * address goes through one chain: the executable's path is cut down to a tag, which is appended to
 * the site and lower-cased. The dialog's filter is kept as one string, split into entries, and
 * each entry can then be rewritten for Qt.
 */
#include "tessel_logic.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace vantor {

// Neutral placeholders; a packager sets the real addresses here.
const char* const kTesselWebSite = "https://vantor.example.org";
const char* const kTesselWebSiteRegional = "https://cn.vantor.example.org";

std::string FormatPosition(int64_t APTS) {
  // 3725250000 µs gives s = 3725, so 1 hour, 62 % 60 = 2 minutes, 5 seconds and 250 ms:
  // "01:02:05.250".
  const int64_t s = APTS / 1000000;
  const int64_t hours = s / 3600;
  const int64_t minutes = (s / 60) % 60;
  const int64_t seconds = s % 60;
  const int64_t millis = ((APTS % 1000000) * 1000) / 1000000;
  char text[96];
  std::snprintf(text, sizeof text, "%.2lld:%.2lld:%.2lld.%.3lld", static_cast<long long>(hours),
                static_cast<long long>(minutes), static_cast<long long>(seconds), static_cast<long long>(millis));
  return text;
}

std::string SourceTag(const std::string& ExecutablePath) {
  const size_t slash = ExecutablePath.rfind('/');
  std::string name = slash == std::string::npos ? ExecutablePath : ExecutablePath.substr(slash + 1);
  // The folder is already gone, so a dot in a folder's name can't be taken for the extension. Only
  // the last extension goes: "demo.1.exe" gives "demo.1".
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  std::string tag;
  for (char c : name) {
    if (c == '[' || c == ']') continue;
    tag += c == ' ' ? '_' : c;
  }
  return tag;
}

std::string WebSiteAddress(const std::string& WebSite, const std::string& ExecutablePath) {
  std::string address = WebSite + "/?from=exe_" + SourceTag(ExecutablePath);
  // tolower is undefined for negative values, so the lambda takes each byte as unsigned char.
  std::transform(address.begin(), address.end(), address.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return address;
}

const std::string& OpenDialogFilter() {
  static const std::string filter =
      "Video/Audio/Picture Files|*.3GP;*.ASF;*.AVI;*.AVM;*.AVS;*.DAT;*.FLV;*.MKV;*.MOV;*.MP4;*.MPEG;*.MPG;"
      "*.NSV;*.OGM;*.RM;*.RMVB;*.TP;*.TS;*.VOB;*.WMV;*.AAC;*.AC3;*.APE;*.DTS;*.FLAC;*.M4A;*.MKA;*.MP2;*.MP3;"
      "*.MPA;*.MPC;*.OFR;*.OGG;*.RA;*.TTA;*.WAV;*.WMA;*.BMP;*.GIF;*.JPEG;*.JPG;*.PNG;"
      "|Video Files|*.3GP;*.ASF;*.AVI;*.AVM;*.AVS;*.DAT;*.FLV;*.MKV;*.MOV;*.MP4;*.MPEG;*.MPG;*.NSV;*.OGM;*.RM;"
      "*.RMVB;*.TP;*.TS;*.VOB;*.WMV;"
      "|Audio Files|*.AAC;*.AC3;*.APE;*.DTS;*.FLAC;*.M4A;*.MKA;*.MP2;*.MP3;*.MPA;*.MPC;*.OFR;*.OGG;*.RA;*.TTA;"
      "*.WAV;*.WMA;"
      "|Picture Files|*.BMP;*.GIF;*.JPEG;*.JPG;*.PNG;"
      "|All Files|*.*";
  return filter;
}

namespace {
// Gives one part more than there are separators: "a;b;" gives "a", "b" and "", and an empty text
// gives one empty part.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}
}  // namespace

std::vector<TFilterEntry> ParseFilter(const std::string& Filter) {
  std::vector<TFilterEntry> entries;
  const std::vector<std::string> parts = Split(Filter, '|');
  // Parts are taken in pairs, so a last description without a pattern list is dropped, and an
  // empty filter gives no entries.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    TFilterEntry entry;
    entry.Description = parts[i];
    for (const std::string& pattern : Split(parts[i + 1], ';'))
      if (!pattern.empty()) entry.Patterns.push_back(pattern);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string QtNameFilter(const TFilterEntry& Entry) {
  std::string text = Entry.Description + " (";
  for (size_t i = 0; i < Entry.Patterns.size(); ++i) {
    if (i > 0) text += ' ';
    text += Entry.Patterns[i];
  }
  return text + ")";
}

}  // namespace vantor
