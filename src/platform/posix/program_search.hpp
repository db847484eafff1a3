#pragma once
#include <optional>
#include <string>

namespace vornalt::platform {

// The executable file `name` in the first absolute folder of PATH that holds one, or
// nothing; a name with a slash is taken as it is.
std::optional<std::string> find_program(const std::string& name);

}  // namespace vornalt::platform
