#include <optional>
#include <string>
#include <string_view>

#include "diagnose/diagnose.hpp"
#include "main/card_origins.hpp"
#include "main/command_line.hpp"
#include "main/framing.hpp"
#include "main/self_test.hpp"
#include "main/serve.hpp"
#include "main/version.hpp"
#include "platform/arguments.hpp"
#include "platform/process_start.hpp"
#include "platform/stdio.hpp"
#include "recovery/origin.hpp"

int main(int argc, char** argv) {
    using namespace vornalt;
    platform::restore_default_child_signal();
    platform::prepare_stdio();
    const CommandLine command_line = parse_command_line(platform::process_arguments(argc, argv));
    switch (command_line.mode) {
        case Mode::version: {
            const std::string line =
                std::string(BRIDGE_NAME) + " " + std::string(BRIDGE_VERSION) + "\n";
            (void)platform::write_stdout({}, std::as_bytes(std::span(line)));
            return 0;
        }
        case Mode::help:
            (void)platform::write_stdout({}, std::as_bytes(std::span(usage_text())));
            return 0;
        case Mode::diagnose:
            return run_diagnose(std::string(BRIDGE_NAME) + " " + std::string(BRIDGE_VERSION),
                                BUILT_CARD_ORIGINS == CardOrigins::service
                                    ? std::optional<std::string_view>(SERVICE_DOMAIN_NAME)
                                    : std::nullopt);
        case Mode::self_test:
            return run_self_test();
        case Mode::serve:
            break;
    }
    // A browser never gives a terminal: a person who started the program by hand
    // learns why nothing happens.
    if (platform::input_is_terminal()) platform::write_stderr_line(terminal_hint());
    const bool use_mock = decide_use_mock(command_line);
    StdinSource input;
    StdoutSink output;
    serve(input, output, use_mock);
    return 0;
}
