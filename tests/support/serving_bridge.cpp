#include "support/serving_bridge.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace vornalt::test {

namespace {

constexpr int ANSWER_TIMEOUT_MS = 60000;  // a hang is a failure, not a wait for ever

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

void read_all(int fd, std::string& into) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return;
        }
    }
}

}  // namespace

ServingBridge::ServingBridge(const ProcessOptions& options) {
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        std::abort();
    }
    std::vector<std::string> args = {VORNALT_BRIDGE_EXE};
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<std::string> env = child_environment(options);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);

    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
}

void ServingBridge::close_pipes() {
    close_fd(in_);
    close_fd(out_);
}

ServingBridge::~ServingBridge() {
    if (pid_ > 0) (void)finish();
}

bool ServingBridge::read_exactly(char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        pollfd ready{out_, POLLIN, 0};
        if (::poll(&ready, 1, ANSWER_TIMEOUT_MS) <= 0) return false;
        const ssize_t n = ::read(out_, buffer + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ServingBridge::send(std::string_view payload) {
    const std::string bytes = frame(payload);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(in_, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> ServingBridge::ask(std::string_view payload) {
    if (!send(payload)) return std::nullopt;
    unsigned char prefix[4];
    if (!read_exactly(reinterpret_cast<char*>(prefix), 4)) return std::nullopt;
    const std::size_t n =
        prefix[0] | prefix[1] << 8 | prefix[2] << 16 | std::size_t{prefix[3]} << 24;
    std::string answer(n, '\0');
    if (!read_exactly(answer.data(), n)) return std::nullopt;
    return answer;
}

ProcessResult ServingBridge::finish() {
    ProcessResult result;
    close_fd(in_);
    // stderr is read after stdout; it carries at most a line, far below a pipe's room.
    read_all(out_, result.out);
    read_all(err_, result.err);
    close_fd(out_);
    close_fd(err_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace vornalt::test
