#pragma once
// Programs started the way a browser starts a host: pipes on standard input and output.
#include <sys/types.h>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vornalt::bench {

using Environment = std::map<std::string, std::optional<std::string>>;  // nullopt unsets

struct Launch {
    std::string program;
    std::vector<std::string> args;  // after the program path
    Environment env;                // changes to this process's environment
};

// A running child with its standard input and output on pipes; its standard error is
// this process's. Destroying it closes the pipes and waits for the child.
class Child {
public:
    static std::expected<Child, std::string> start(const Launch& launch);

    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    ~Child();

    int input() const { return input_; }    // the child's standard input
    int output() const { return output_; }  // the child's standard output
    pid_t pid() const { return pid_; }
    void close_input();
    // Closes the pipes and waits; the exit status, or -1 when the child did not exit.
    int finish();

private:
    Child(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

// Runs a program to its end with its standard streams on /dev/null; its exit status.
std::expected<int, std::string> run_quietly(const Launch& launch);

// Runs a program to its end and gives what it wrote to standard output, or the reason
// it could not be run or did not exit with 0.
std::expected<std::string, std::string> capture_output(const Launch& launch);

// The time a process has run on a CPU so far, user and system, in seconds
// (/proc/<pid>/schedstat, nanosecond resolution); unaffected by time spent waiting
// for a CPU that others hold.
std::optional<double> cpu_seconds(pid_t pid);

// A line of /proc/<pid>/status in kibibytes ("VmHWM", "VmRSS"), if present.
std::optional<long> proc_status_kib(pid_t pid, const std::string& field);

}  // namespace vornalt::bench
