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
    } else if (has("--help") || has("-h")) {
        command_line.mode = Mode::help;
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

std::string_view usage_text() {
    return "usage: vornalt-bridge [--mock]\n"
           "       vornalt-bridge --diagnose | --self-test | --version | --help\n"
           "\n"
           "The native-messaging host of the Vornalt browser extension: a browser starts it\n"
           "and sends it requests framed by a 4-byte length on standard input; it answers\n"
           "each on standard output with the user's Belgian eID card, through the card's\n"
           "PKCS#11 middleware. Arguments that are not switches are ignored (browsers pass\n"
           "their own).\n"
           "\n"
           "  --mock         serve with the mock card: no reader, card or middleware needed\n"
           "  --diagnose     check the middleware, the reader and card, the smart-card\n"
           "                 service, the confirmation dialog and each browser's\n"
           "                 registration, and print a report; exit 1 when something\n"
           "                 needed is missing\n"
           "  --self-test    run four requests against the mock card; exit 1 on a failure\n"
           "  -V, --version  print the version\n"
           "  -h, --help     print this text\n"
           "\n"
           "Environment:\n"
           "  VORNALT_BRIDGE_MOCK=1           serve with the mock card, as --mock\n"
           "  VORNALT_BEID_LIB=PATH           the PKCS#11 library to load instead of the\n"
           "                                  middleware's usual places\n"
           "  VORNALT_BRIDGE_MOCK_CONFIRM=deny  the mock confirmation declines\n"
           "  VORNALT_SYSTEM_ROOT=DIR         --diagnose looks for the browsers' programs,\n"
           "                                  their system-wide manifests and the package\n"
           "                                  database under DIR instead of / (Linux)\n"
           "\n"
           "Serving ends with exit status 0 when the input ends, whatever happened.\n";
}

std::string_view terminal_hint() {
    return "[vornalt-bridge] waiting for native-messaging frames from a browser on standard "
           "input; see --help, or --diagnose to check the installation";
}

}  // namespace vornalt
