#pragma once
#include <string>
#include <vector>

namespace vornalt::platform {

// The process's arguments as UTF-8 text, the program path first. On Windows they
// come from the wide command line, not from the narrow argv.
std::vector<std::string> process_arguments(int argc, char** argv);

}  // namespace vornalt::platform
