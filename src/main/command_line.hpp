#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vornalt {

enum class Mode { version, help, diagnose, self_test, serve };

struct CommandLine {
    Mode mode = Mode::serve;
    bool mock_switch = false;  // "--mock" among the arguments
};

// A switch counts only as a whole, exact argument, anywhere, the program path included.
// "--version" wins over "--help", which wins over "--diagnose", then "--self-test".
CommandLine parse_command_line(const std::vector<std::string>& arguments);

// The backend for the whole run: "--mock", or VORNALT_BRIDGE_MOCK exactly "1".
bool decide_use_mock(const CommandLine& command_line);

// What "--help" prints: the switches, the environment and the exit status.
std::string_view usage_text();

// The line written to standard error when a person starts the program to serve at a
// terminal: a browser never gives it one, and it would otherwise wait silently.
std::string_view terminal_hint();

}  // namespace vornalt
