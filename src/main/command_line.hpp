#pragma once
#include <string>
#include <vector>

namespace vornalt {

enum class Mode { version, diagnose, self_test, serve };

struct CommandLine {
    Mode mode = Mode::serve;
    bool mock_switch = false;  // "--mock" among the arguments
};

// A switch counts only as a whole, exact argument, anywhere, the program path included.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

// The backend for the whole run: "--mock", or VORNALT_BRIDGE_MOCK exactly "1".
bool decide_use_mock(const CommandLine& command_line);

}  // namespace vornalt
