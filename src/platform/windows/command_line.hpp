#pragma once
// Joining arguments into one Windows command line.
#include <string>
#include <vector>

namespace vornalt::platform {

// The arguments quoted so that the C runtime's (and CommandLineToArgvW's) splitting
// gives each back whole: an argument with a blank, tab, line feed or double quote,
// or an empty one, is enclosed in double quotes; a double quote inside becomes \"
// and the backslashes before it, or before the closing quote, are doubled.
std::wstring windows_command_line(const std::vector<std::wstring>& arguments);

}  // namespace vornalt::platform
