#pragma once
#include <optional>
#include <string>

namespace vornalt::platform {

// Where the system's program search finds `name` when it is started without a
// folder (PATH on Linux; the program's folder, the system folders and PATH on
// Windows), or nothing.
std::optional<std::string> find_program(const std::string& name);

}  // namespace vornalt::platform
