// TesselDemo's logic that needs no window: the position text, the web-site source tag and the open
// dialog's filter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantor {

// The host's web-site addresses (the regional one for users whose language is Chinese).
extern const char* const kTesselWebSite;
extern const char* const kTesselWebSiteRegional;

// "%.2d:%.2d:%.2d.%.3d" of hours (not reduced modulo 24), minutes, seconds and milliseconds of a
// position in microseconds. Divisions truncate toward zero, so a negative position gives negative
// parts (-1000 µs gives "00:00:00.-001").
std::string FormatPosition(int64_t APTS);

// The executable's name without folder and extension, "[" and "]" removed, blanks made "_"
// ("/opt/My Player [x64].exe" gives "My_Player_x64"). Not lower-cased here.
std::string SourceTag(const std::string& ExecutablePath);

// The lower-cased WebSite + "/?from=exe_" + SourceTag(ExecutablePath).
std::string WebSiteAddress(const std::string& WebSite, const std::string& ExecutablePath);

// The open dialog's filter text: five entries of description "|" pattern list, joined by "|".
const std::string& OpenDialogFilter();

// One entry of a filter text: its description and its patterns ("*.MP4"...).
struct TFilterEntry {
  std::string Description;
  std::vector<std::string> Patterns;
};
// Splits a filter text into its entries; empty patterns (the ";" that ends a list) are dropped.
std::vector<TFilterEntry> ParseFilter(const std::string& Filter);
// An entry in the form a Qt file dialog takes: "Description (*.A *.B)".
std::string QtNameFilter(const TFilterEntry& Entry);

}  // namespace vantor
