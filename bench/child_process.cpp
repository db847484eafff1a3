#include "child_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

extern char** environ;

namespace vornalt::bench {

namespace {

// The argument and environment arrays posix_spawn wants, owning their strings.
class SpawnArrays {
public:
    explicit SpawnArrays(const Launch& launch) {
        args_.push_back(launch.program);
        args_.insert(args_.end(), launch.args.begin(), launch.args.end());
        std::map<std::string, std::string> merged;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const auto equals = text.find('=');
            if (equals != std::string::npos)
                merged[text.substr(0, equals)] = text.substr(equals + 1);
        }
        for (const auto& [name, value] : launch.env) {
            if (value) {
                merged[name] = *value;
            } else {
                merged.erase(name);
            }
        }
        for (const auto& [name, value] : merged) env_.push_back(name + "=" + value);
    }
    std::vector<char*> argv() { return pointers(args_); }
    std::vector<char*> envp() { return pointers(env_); }

private:
    static std::vector<char*> pointers(std::vector<std::string>& texts) {
        std::vector<char*> result;
        for (auto& text : texts) result.push_back(text.data());
        result.push_back(nullptr);
        return result;
    }
    std::vector<std::string> args_;
    std::vector<std::string> env_;
};

std::string os_error(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// posix_spawn with the given descriptors as the child's standard input and output
// (and standard error when err >= 0).
std::expected<pid_t, std::string> spawn(const Launch& launch, int in, int out, int err,
                                        std::initializer_list<int> close_in_child) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    for (int fd : close_in_child) posix_spawn_file_actions_addclose(&actions, fd);
    SpawnArrays arrays(launch);
    auto argv = arrays.argv();
    auto envp = arrays.envp();
    pid_t pid = -1;
    const int failed =
        posix_spawn(&pid, launch.program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return std::unexpected(os_error(launch.program.c_str(), failed));
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::expected<Child, std::string> Child::start(const Launch& launch) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0) return std::unexpected(os_error("pipe", errno));
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(to_child[0]);
        ::close(to_child[1]);
        return std::unexpected(os_error("pipe", error));
    }
    auto pid = spawn(launch, to_child[0], from_child[1], -1, {});
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (!pid) {
        ::close(to_child[1]);
        ::close(from_child[0]);
        return std::unexpected(pid.error());
    }
    return Child(*pid, to_child[1], from_child[0]);
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      input_(std::exchange(other.input_, -1)),
      output_(std::exchange(other.output_, -1)) {}

Child::~Child() {
    finish();
}

void Child::close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

int Child::finish() {
    close_input();
    if (output_ >= 0) ::close(output_);
    output_ = -1;
    if (pid_ < 0) return -1;
    return wait_for(std::exchange(pid_, -1));
}

std::expected<int, std::string> run_quietly(const Launch& launch) {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return std::unexpected(os_error("/dev/null", errno));
    auto pid = spawn(launch, null, null, null, {});
    ::close(null);
    if (!pid) return std::unexpected(pid.error());
    return wait_for(*pid);
}

std::expected<std::string, std::string> capture_output(const Launch& launch) {
    auto child = Child::start(launch);
    if (!child) return std::unexpected(child.error());
    child->close_input();
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(child->output(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (child->finish() != 0) return std::unexpected(launch.program + " failed:\n" + text);
    return text;
}

std::optional<double> cpu_seconds(pid_t pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long nanoseconds = 0;
    if (!(schedstat >> nanoseconds)) return std::nullopt;
    return static_cast<double>(nanoseconds) / 1e9;
}

std::optional<long> proc_status_kib(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string prefix = field + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(prefix)) return std::stol(line.substr(prefix.size()));
    }
    return std::nullopt;
}

}  // namespace vornalt::bench
