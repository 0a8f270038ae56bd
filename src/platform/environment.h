#pragma once
// Process environment. Changes are visible to this process and to the children it starts.
#include <optional>
#include <string>

namespace vantor {

std::optional<std::string> GetEnv(const std::string& name);
void SetEnv(const std::string& name, const std::string& value);
void RemoveEnv(const std::string& name);

}  // namespace vantor
