// The command-line convention of the tools for people: CLI11 parses the arguments; --help and
// --version print to standard output and end with status 0; a usage error prints
// "<tool>: <reason>" and a hint to standard error and ends with status 2 (kExitUsage). Each tool
// lists its exit statuses in its help text. Checks the parser cannot make alone end the same way
// (UsageError).
#pragma once

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

namespace vantor::tools {

inline constexpr int kExitUsage = 2;

// --version and the footer of the help text: ANotes (paragraphs ending with a newline, such as the
// keys of a window), then "Exit status:" followed by AExitStatus.
inline void SetUpToolApp(CLI::App& AApp, const std::string& AExitStatus, const std::string& ANotes = "") {
  AApp.set_version_flag("--version", AApp.get_name() + " " VANTOR_VERSION, "Print the version and exit");
  AApp.footer((ANotes.empty() ? "" : ANotes + "\n") + "Exit status:\n" + AExitStatus);
}

// A usage error found after parsing (a value the parser cannot judge alone), in the parser's form.
inline int UsageError(const CLI::App& AApp, const std::string& AReason) {
  std::cerr << AApp.get_name() << ": " << AReason << '\n'
            << "Run '" << AApp.get_name() << " --help' for the usage.\n";
  return kExitUsage;
}

// Accepts a finite decimal number (CLI11's own number check lets "nan" and "inf" through).
inline const CLI::Validator kFiniteNumber(
    [](std::string& AText) -> std::string {
      char* end = nullptr;
      const double v = std::strtod(AText.c_str(), &end);
      if (AText.empty() || *end != '\0' || !std::isfinite(v)) return "Value " + AText + " is not a finite number";
      return std::string();
    },
    "");

// Parses the arguments: -1 when the tool goes on, else the status it ends with.
inline int ParseToolArgs(CLI::App& AApp, int argc, char** argv) {
  try {
    AApp.parse(argc, argv);
    return -1;
  } catch (const CLI::CallForHelp&) {
    std::cout << AApp.help();
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << '\n';
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << AApp.get_name() << ": " << e.what() << '\n'
              << "Run '" << AApp.get_name() << " --help' for the usage.\n";
    return kExitUsage;
  }
}

}  // namespace vantor::tools
