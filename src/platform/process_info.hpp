#pragma once
// What the running program is and where it runs, for a person reading a report.
#include <optional>
#include <string>

namespace vornalt::platform {

// The full path of the running executable, or nothing when the system does not say.
std::optional<std::string> executable_path();

// The operating system, its release and the processor, e.g. "Linux 6.1.0 x86_64".
std::string system_description();

}  // namespace vornalt::platform
