#include "main/command_line.hpp"

#include <algorithm>

#include "platform/environment.hpp"

namespace vornalt {

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
    const auto has = [&](std::string_view name) {
        return std::ranges::find(arguments, name) != arguments.end();
    };
    CommandLine command_line;
    if (has("--version") || has("-V")) {
        command_line.mode = Mode::version;
    } else if (has("--diagnose")) {
        command_line.mode = Mode::diagnose;
    } else if (has("--self-test")) {
        command_line.mode = Mode::self_test;
    }
    command_line.mock_switch = has("--mock");
    return command_line;
}

bool decide_use_mock(const CommandLine& command_line) {
    if (command_line.mock_switch) return true;
    return platform::get_env("VORNALT_BRIDGE_MOCK") == "1";
}

}  // namespace vornalt
