// The program when a person, not a browser, starts it: "--help", and the one line
// that says why a program reading a terminal seems to do nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/bridge_process.hpp"

namespace vornalt::test {
namespace {

constexpr const char* HINT =
    "[vornalt-bridge] waiting for native-messaging frames from a browser on standard input; "
    "see --help, or --diagnose to check the installation\n";

TEST(CommandLine, HelpPrintsUsageAndExitsZero) {
    constexpr std::string_view USAGE = "usage: vornalt-bridge [--mock]\n";
    constexpr std::string_view VERSION = "vornalt-bridge 0.1.7\n";
    constexpr std::string_view SERVED = "";  // answers the request
    const struct {
        std::vector<std::string> args;
        std::string_view output_starts_with;
    } cases[] = {
        {{"--help"}, USAGE},
        {{"-h"}, USAGE},
        {{"--mock", "--help"}, USAGE},
        {{"--diagnose", "-h"}, USAGE},
        {{"-h", "--self-test"}, USAGE},
        {{"--help", "--version"}, VERSION},  // the version still wins
        {{"-V", "-h"}, VERSION},
        {{"--HELP"}, SERVED},  // not the switch
        {{"--help=1"}, SERVED},
        {{"-help"}, SERVED},
    };
    for (const auto& [args, output_starts_with] : cases) {
        ProcessOptions options;
        options.args = args;
        options.env["VORNALT_BRIDGE_MOCK"] = "1";
        // The request is answered only when the process serves.
        const ProcessResult result = run_bridge(frame(R"({"id":"1","type":"status"})"), options);
        const std::string label = args.front() + (args.size() > 1 ? " " + args.back() : "");
        if (output_starts_with == SERVED) {
            EXPECT_EQ(result.out.find(R"({"id":"1","ok":true,)"), 4U)
                << label << ": " << result.out;
        } else {
            EXPECT_TRUE(result.out.starts_with(output_starts_with)) << label << ": " << result.out;
        }
        EXPECT_EQ(result.err, "") << label;
        EXPECT_EQ(result.exit_status, 0) << label;
    }
}

TEST(CommandLine, HelpNamesEverySwitchAndVariable) {
    ProcessOptions options;
    options.args = {"--help"};
    const ProcessResult result = run_bridge("", options);
    for (const char* word : {"--mock", "--diagnose", "--self-test", "--version", "-V", "--help",
                             "-h", "VORNALT_BRIDGE_MOCK", "VORNALT_BEID_LIB",
                             "VORNALT_BRIDGE_MOCK_CONFIRM", "VORNALT_SYSTEM_ROOT"}) {
        EXPECT_NE(result.out.find(word), std::string::npos) << word;
    }
    EXPECT_TRUE(result.out.ends_with("\n"));
}

// Reads what is there within `milliseconds`, until the descriptor ends or `until` appears.
std::string read_for(int fd, int milliseconds, std::string_view until = "") {
    std::string text;
    pollfd poll_entry{fd, POLLIN, 0};
    while (::poll(&poll_entry, 1, milliseconds) == 1) {
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (!until.empty() && text.find(until) != std::string::npos) break;
    }
    return text;
}

struct TerminalRun {
    std::string err_before_end;  // standard error while the program waits
    std::string out;
    std::string err;
    int exit_status = -1;
};

// Starts the bridge with a pseudo-terminal as standard input and pipes for its
// output, waits until it has said what it has to say, then types Ctrl-D (the end of
// input at a terminal).
TerminalRun run_at_terminal(const std::vector<std::string>& args) {
    TerminalRun run;
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(terminal, 0);
    EXPECT_EQ(::grantpt(terminal), 0);
    EXPECT_EQ(::unlockpt(terminal), 0);
    const std::string device = ::ptsname(terminal);
    int out[2];
    int err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    std::vector<std::string> argv_text = {VORNALT_BRIDGE_EXE};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int input = ::open(device.c_str(), O_RDWR | O_NOCTTY);
        if (input < 0 || ::dup2(input, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) {
            ::_exit(127);
        }
        ::setenv("VORNALT_BRIDGE_MOCK", "1", 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The line comes at once; two seconds is ample to see that nothing else does.
    run.err_before_end = read_for(err[0], 2000, "\n");
    const char end_of_input = '\x04';
    EXPECT_EQ(::write(terminal, &end_of_input, 1), 1);
    run.out = read_for(out[0], 10000);
    run.err = run.err_before_end + read_for(err[0], 10000);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
    ::close(out[0]);
    ::close(err[0]);
    ::close(terminal);
    return run;
}

TEST(CommandLine, ServingAtATerminalSaysWhatItWaitsFor) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"--mock"}, {"chrome-extension://x/"}}) {
        const TerminalRun run = run_at_terminal(args);
        const std::string label = args.empty() ? "(none)" : args.front();
        EXPECT_EQ(run.err_before_end, HINT) << label;
        EXPECT_EQ(run.err, HINT) << label;
        EXPECT_EQ(run.out, "") << label;
        EXPECT_EQ(run.exit_status, 0) << label;
    }
}

TEST(CommandLine, NoHintWhenASwitchAsksForSomethingElseOrInputIsAPipe) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--version"}, {"--help"}, {"--self-test"}}) {
        const TerminalRun run = run_at_terminal(args);
        EXPECT_EQ(run.err.find("waiting for"), std::string::npos)
            << args.front() << ": " << run.err;
        EXPECT_EQ(run.exit_status, 0) << args.front();
    }
    ProcessOptions options;
    options.env["VORNALT_BRIDGE_MOCK"] = "1";
    EXPECT_EQ(run_bridge("", options).err, "");
}

}  // namespace
}  // namespace vornalt::test
