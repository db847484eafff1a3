#pragma once
#include <optional>
#include <string>
#include <vector>

namespace vornalt::platform {

// The variable's value as UTF-8, or nothing when unset or not valid text.
std::optional<std::string> get_env(const char* name);

// True when the path's metadata can be read, following links; directories count.
bool path_exists(const std::string& utf8_path);

// The middleware's fixed install locations, in search order.
const std::vector<std::string>& middleware_candidate_paths();

}  // namespace vornalt::platform
