#include "platform/environment.h"

#include <cstdlib>
#include <mutex>

namespace vantor {

namespace {
// getenv/setenv are not safe against each other across threads; all access of ours goes through here.
std::mutex& EnvLock() {
  static auto* lock = new std::mutex;  // never destroyed: used by other modules' static destructors
  return *lock;
}
}  // namespace

std::optional<std::string> GetEnv(const std::string& name) {
  std::lock_guard guard(EnvLock());
  const char* value = ::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

void SetEnv(const std::string& name, const std::string& value) {
  std::lock_guard guard(EnvLock());
  ::setenv(name.c_str(), value.c_str(), 1);
}

void RemoveEnv(const std::string& name) {
  std::lock_guard guard(EnvLock());
  ::unsetenv(name.c_str());
}

}  // namespace vantor
