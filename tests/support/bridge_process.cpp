/*
 * Runs a program as a child process with stdin, stdout and stderr connected to pipes, and
 * exchanges the framed messages the bridge reads and writes. run_program builds argv and the
 * merged environment before fork. The child redirects its streams and applies the options, then
 * execs. The parent writes the input and reads both outputs in one poll loop until all three pipes
 * are closed, then reaps the child for its exit status. frame and split_frames encode and decode
 * the 4-byte little-endian length prefix that the tests put around each JSON message.
 */
#include "support/bridge_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// The parent's environment, copied as the base of the child's environment.
extern char** environ;

namespace vornalt::test {

namespace {

// O_CLOEXEC keeps the pipe ends out of the exec'd program. The dup2 copies on 0 to 2 do not carry
// the flag, so only those survive. A failed pipe2 aborts.
struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
        read_end = fds[0];
        write_end = fds[1];
    }
};

// Resetting to -1 makes repeated closes harmless and lets the loop conditions treat the stream as
// finished.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// Copies environ into a map, dropping entries without '='. Then each option either sets its
// variable or, when the value is nullopt, removes it. The result comes out sorted by name.
std::vector<std::string> child_environment(const ProcessOptions& options) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto eq = text.find('=');
        if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (const auto& [name, value] : options.env) {
        if (value) {
            env[name] = *value;
        } else {
            env.erase(name);
        }
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : env) result.push_back(name + "=" + value);
    return result;
}

// SIGPIPE is ignored so that writing to a child that has closed stdin returns an error instead of
// killing the test process.
ProcessResult run_program(const std::string& path, std::string_view input,
                          const ProcessOptions& options) {
    ::signal(SIGPIPE, SIG_IGN);
    Pipe in, out, err;
    std::vector<std::string> args = {path};
    args.insert(args.end(), options.args.begin(), options.args.end());
    // The char* arrays point into args and env_text, which must outlive the execve call; they are
    // built before fork.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = child_environment(options);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    // Child only: a chdir failure exits with 126 and an exec failure with 127, both distinct from
    // the program's own statuses.
    if (pid == 0) {
        ::dup2(in.read_end, 0);
        ::dup2(out.write_end, 1);
        ::dup2(err.write_end, 2);
        if (options.working_directory && ::chdir(options.working_directory->c_str()) != 0) {
            ::_exit(126);
        }
        // Ignored dispositions and the blocked mask are set just before execve, and both carry
        // over into the new program.
        if (options.child_signal_ignored) ::signal(SIGCHLD, SIG_IGN);
        for (const int ignored : options.ignored_signals) ::signal(ignored, SIG_IGN);
        if (options.signals_blocked) {
            sigset_t all;
            sigfillset(&all);
            ::sigprocmask(SIG_SETMASK, &all, nullptr);
        }
        ::execve(path.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    // The parent closes the child's ends; otherwise its own copies would keep stdout and stderr
    // open and EOF would never arrive.
    close_fd(in.read_end);
    close_fd(out.write_end);
    close_fd(err.write_end);
    if (options.close_stdout_early) close_fd(out.read_end);
    // With no input, stdin is closed at once so the child sees EOF immediately.
    if (options.stdin_closed || input.empty()) close_fd(in.write_end);
    // Non-blocking writes return after a partial write, so a child blocked on full stdout or
    // stderr still gets read.
    if (in.write_end >= 0) ::fcntl(in.write_end, F_SETFL, O_NONBLOCK);

    ProcessResult result;
    std::size_t written = 0;
    char buffer[65536];
    // Runs until all three pipes are closed. A 60-second poll timeout or a poll error ends the
    // loop, keeping whatever output was collected.
    while (in.write_end >= 0 || out.read_end >= 0 || err.read_end >= 0) {
        std::vector<pollfd> fds;
        if (in.write_end >= 0) fds.push_back({in.write_end, POLLOUT, 0});
        if (out.read_end >= 0) fds.push_back({out.read_end, POLLIN, 0});
        if (err.read_end >= 0) fds.push_back({err.read_end, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 60000) <= 0) break;
        for (const pollfd& p : fds) {
            if (p.revents == 0) continue;
            if (p.fd == in.write_end) {
                const ssize_t n = ::write(p.fd, input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                // Stdin is closed once all the input is written, or on any write error other than
                // EAGAIN.
                if ((n < 0 && errno != EAGAIN) || written == input.size()) close_fd(in.write_end);
            } else {
                const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
                // A read of 0 (EOF) or an error closes whichever output stream it came from.
                if (n <= 0) {
                    close_fd(p.fd == out.read_end ? out.read_end : err.read_end);
                } else {
                    (p.fd == out.read_end ? result.out : result.err).append(buffer, n);
                }
            }
        }
    }
    close_fd(in.write_end);
    close_fd(out.read_end);
    close_fd(err.read_end);
    // Blocks until the child exits; a child killed by a signal reports -1.
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

ProcessResult run_bridge(std::string_view input, const ProcessOptions& options) {
    return run_program(VORNALT_BRIDGE_EXE, input, options);
}

// Prefixes the payload with its length as 4 little-endian bytes. For example, a 300-byte payload
// gets 2c 01 00 00.
std::string frame(std::string_view payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::string bytes = {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                         static_cast<char>((n >> 16) & 0xFF), static_cast<char>(n >> 24)};
    bytes.append(payload);
    return bytes;
}

// Reverses frame. A stream that ends inside a header or a payload records a test failure and
// returns the frames parsed so far.
std::vector<std::string> split_frames(std::string_view stream) {
    std::vector<std::string> frames;
    while (!stream.empty()) {
        if (stream.size() < 4) {
            ADD_FAILURE() << "stream ends inside a length prefix";
            break;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(stream.data());
        // The top byte is widened to size_t before the 24-bit shift so values of 0x80 and above do
        // not overflow int.
        const std::size_t n = p[0] | (p[1] << 8) | (p[2] << 16) | (std::size_t{p[3]} << 24);
        if (stream.size() - 4 < n) {
            ADD_FAILURE() << "stream ends inside a payload of " << n << " bytes";
            break;
        }
        frames.emplace_back(stream.substr(4, n));
        stream.remove_prefix(4 + n);
    }
    return frames;
}

}  // namespace vornalt::test
