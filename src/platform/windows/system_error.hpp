#pragma once
// The system's own description of an error code.
#include <windows.h>

#include <string>

namespace vornalt::platform {

// FormatMessageW's text without its line break, then " (os error N)".
std::string system_error_text(DWORD code);

}  // namespace vornalt::platform
