#pragma once
// Runs the real bridge binary as a browser would: pipes on stdin, stdout and stderr.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornalt::test {

struct ProcessResult {
    std::string out;
    std::string err;
    int exit_status = -1;  // -1 when it did not exit normally
};

struct ProcessOptions {
    std::vector<std::string> args;                          // after the program path
    std::map<std::string, std::optional<std::string>> env;  // nullopt removes the variable
    bool close_stdout_early = false;  // the reader goes away before reading anything
    bool stdin_closed = false;        // start with stdin already at end
    std::optional<std::string> working_directory = std::nullopt;  // this one's when unset
    // Started with SIGCHLD ignored, as some launchers do; exec keeps that disposition.
    bool child_signal_ignored = false;
    // Further signals it is started with ignored (as nohup does), and whether every
    // signal is blocked at its start.
    std::vector<int> ignored_signals = {};
    bool signals_blocked = false;
};

// This process's environment with the options' changes, as "NAME=value" texts.
std::vector<std::string> child_environment(const ProcessOptions& options);

// Writes input to the child's stdin, closes it, and collects everything until exit.
ProcessResult run_bridge(std::string_view input, const ProcessOptions& options = {});
ProcessResult run_program(const std::string& path, std::string_view input,
                          const ProcessOptions& options = {});

// One native-messaging frame: 4-byte little-endian length, then the payload.
std::string frame(std::string_view payload);

// Splits a stream of frames; fails the current test on a malformed stream.
std::vector<std::string> split_frames(std::string_view stream);

}  // namespace vornalt::test
