#pragma once
// A temporary folder removed with everything in it when the object goes.
#include <initializer_list>
#include <string>
#include <vector>

namespace vantor::test {

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

// Writes `content` to `path` (creating or replacing it).
void WriteFile(const std::string& path, const std::string& content);
// The whole content of `path`; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Runs a program with arguments (no shell); returns its exit status and collects standard output.
int RunProgram(const std::string& program, const std::initializer_list<std::string>& args, std::string& out);
int RunProgram(const std::string& program, const std::vector<std::string>& args, std::string& out);
// The same, collecting standard error apart in `err`.
int RunProgram(const std::string& program, const std::vector<std::string>& args, std::string& out, std::string& err);

}  // namespace vantor::test
