#pragma once
// A child program whose life is bound to the bridge's and which inherits nothing but
// its three standard descriptors.
#include <expected>
#include <string>
#include <vector>

namespace vornalt::platform {

struct ChildEnd {
    int status = 0;            // as waitpid reports it
    std::string error_output;  // the start of what it wrote on standard error
};

// At most this much of the child's standard error is kept; the rest is read and dropped.
inline constexpr std::size_t KEPT_ERROR_OUTPUT = 4096;

// Runs `program` (an absolute path, no search) with `args` (args[0] included) and
// exactly the environment `env`. Its stdin and stdout are /dev/null, its stderr a pipe
// read here; every other descriptor is closed at exec; it starts with no signal
// ignored, handled or blocked, and gets SIGTERM when the bridge dies. Waits for it
// without a time limit, as long as the browser is there: when the browser closes its
// end of our output meanwhile, the child is ended and reaped and the wait fails. Fails
// with the system's text when it cannot be started.
std::expected<ChildEnd, std::string> run_bound_child(const std::string& program,
                                                     std::vector<std::string> args,
                                                     std::vector<std::string> env);

}  // namespace vornalt::platform
