#pragma once
// The system's own description of an errno value.
#include <string>

namespace vornalt::platform {

// strerror's text, then " (os error N)".
std::string os_error_text(int error);

}  // namespace vornalt::platform
