#pragma once
#include <optional>
#include <string>

namespace vornalt::platform {

// The variable's value as UTF-8, or nothing when unset or not valid text.
std::optional<std::string> get_env(const char* name);

// True when the path's metadata can be read, following links; directories count.
bool path_exists(const std::string& utf8_path);

// The library folder of this machine's architecture in the multiarch layout
// ("/usr/lib/x86_64-linux-gnu"), or nothing where there is none.
std::optional<std::string> multiarch_library_directory();

}  // namespace vornalt::platform
