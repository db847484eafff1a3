#include "platform/posix/bound_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/posix/system_error.hpp"
#include "platform/process_start.hpp"
#include "platform/stdio.hpp"

namespace vornalt::platform {

namespace {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) (void)::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Close-on-exec and above 0, 1 and 2, so that setting up the child's standard
// descriptors never overwrites one of these, even when the bridge was started
// with one of its own standard descriptors closed.
std::expected<Descriptor, int> above_standard(int fd) {
    if (fd < 0) return std::unexpected(errno);
    Descriptor owned(fd);
    if (fd > STDERR_FILENO) return owned;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return std::unexpected(errno);
    return Descriptor(moved);
}

struct Pipe {
    Descriptor read;
    Descriptor write;
};

std::expected<Pipe, int> make_pipe() {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) return std::unexpected(errno);
    auto read = above_standard(ends[0]);
    auto write = above_standard(ends[1]);
    if (!read) return std::unexpected(read.error());
    if (!write) return std::unexpected(write.error());
    return Pipe{std::move(*read), std::move(*write)};
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Everything the child needs, prepared before fork: after it, the child may make
// async-signal-safe calls only (the bridge may hold a middleware's threads).
struct ChildPlan {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    pid_t parent = 0;
    int input = -1;
    int output = -1;
    int error_output = -1;
    int report = -1;        // where a failed exec writes its errno
    int highest_fd = 1024;  // for closing one by one where close_range is missing
    sigset_t no_signals_blocked{};
};

bool install(int fd, int target) {
    return ::dup2(fd, target) == target;  // the copy is not close-on-exec
}

[[noreturn]] void child_fails(const ChildPlan& plan, int error) {
    (void)!::write(plan.report, &error, sizeof error);
    ::_exit(127);
}

// Sets every signal's disposition to its default with the kernel's own call: the C
// library refuses to touch the two signals it keeps for its threads (32 and 33), and a
// launcher that ignored them leaves them ignored across exec. A kernel sigaction of all
// zeros is SIG_DFL with no flags and an empty mask, whatever the architecture's layout.
void reset_every_signal() {
    struct KernelSigaction {
        void* handler;
        unsigned long flags;
        void* restorer;
        unsigned long mask;
    };
    const KernelSigaction default_action{};
    constexpr long KERNEL_SIGSET_BYTES = sizeof(unsigned long);
    for (int number = 1; number < NSIG; ++number) {
        // Fails only for SIGKILL and SIGSTOP, which are never ignored.
        (void)::syscall(SYS_rt_sigaction, number, &default_action, nullptr, KERNEL_SIGSET_BYTES);
    }
}

// Runs between fork and exec with every signal blocked (see run_bound_child), so that
// nothing can end or divert it half set up.
[[noreturn]] void become_child(const ChildPlan& plan) {
    // Nothing the bridge ignores (SIGPIPE), handles, or was started ignoring reaches the
    // dialog: an ignored SIGTERM would also defeat the death signal below.
    reset_every_signal();
    // Ended with the bridge: a dialog left on screen could be answered to no effect.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) child_fails(plan, errno);
    // The bridge died before the prctl: nobody would be told.
    if (::getppid() != plan.parent) ::_exit(127);

    if (!install(plan.input, STDIN_FILENO) || !install(plan.output, STDOUT_FILENO) ||
        !install(plan.error_output, STDERR_FILENO)) {
        child_fails(plan, errno);
    }
    // Whatever else is open (a middleware's descriptors, say) closes at exec.
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = STDERR_FILENO + 1; fd <= plan.highest_fd; ++fd) {
            if (fd != plan.report) (void)::close(fd);
        }
    }
    // A death signal sent since the prctl is delivered here, before the dialog starts.
    (void)::sigprocmask(SIG_SETMASK, &plan.no_signals_blocked, nullptr);
    ::execve(plan.program, plan.argv, plan.envp);
    child_fails(plan, errno);
}

// The started child until it has been reaped: on every early way out it is ended
// (SIGTERM, SIGKILL if it lingers) and reaped, so that it neither stays on screen nor
// stays a zombie.
class StartedChild {
public:
    explicit StartedChild(pid_t pid) : pid_(pid) {}
    ~StartedChild() {
        if (pid_ > 0) end();
    }
    StartedChild(const StartedChild&) = delete;
    StartedChild& operator=(const StartedChild&) = delete;

    pid_t pid() const { return pid_; }
    void reaped() { pid_ = -1; }

    void end() {
        constexpr int STEPS = 50;  // a second in all
        constexpr int STEP_MS = 20;
        (void)::kill(pid_, SIGTERM);
        int status = 0;
        for (int step = 0; step < STEPS; ++step) {
            const pid_t waited = ::waitpid(pid_, &status, WNOHANG);
            if (waited == pid_ || (waited < 0 && errno == ECHILD)) {
                reaped();
                return;
            }
            (void)::poll(nullptr, 0, STEP_MS);
        }
        (void)::kill(pid_, SIGKILL);
        // A failure other than ECHILD (the child already gone) is tried once more: a
        // child that is not reaped stays a zombie for the bridge's whole life.
        for (int tries = 0; tries < 2; ++tries) {
            const pid_t waited = ::waitpid(pid_, &status, 0);
            if (waited == pid_ || errno == ECHILD) break;
            if (errno == EINTR) --tries;
        }
        reaped();
    }

private:
    pid_t pid_;
};

// Every signal blocked from just before fork until the parent's mask is restored.
class AllSignalsBlocked {
public:
    // Every bit set, without one more C library function to bind at start-up; the
    // system leaves out what cannot be blocked.
    AllSignalsBlocked() {
        sigset_t all;
        std::memset(&all, 0xff, sizeof all);
        (void)::sigprocmask(SIG_SETMASK, &all, &previous_);
    }
    ~AllSignalsBlocked() { (void)::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

private:
    sigset_t previous_{};
};

int highest_descriptor() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65535;
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536) - 1);
}

// The errno of a failed exec, or 0 once the exec succeeded (the pipe closed).
int exec_outcome(const Descriptor& report) {
    int error = 0;
    ssize_t got = 0;
    while ((got = ::read(report.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

// Reads what is there: false at end of file or on an error other than EINTR.
bool read_some(int fd, std::string& kept) {
    std::array<char, 4096> buffer{};
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) return errno == EINTR;
    if (got == 0) return false;
    const auto room = KEPT_ERROR_OUTPUT - std::min(kept.size(), KEPT_ERROR_OUTPUT);
    kept.append(buffer.data(), std::min(static_cast<std::size_t>(got), room));
    return true;
}

constexpr std::string_view BROWSER_GONE =
    "the browser closed the connection while the dialog was open";

// Waits for the child while draining its standard error, so that it never blocks on
// a full pipe. A descendant holding the pipe open does not delay the answer: once
// the child is gone only what is already in the pipe is read. When the browser goes
// away meanwhile (a crash leaves the bridge running), the child is ended at once:
// nobody waits for its answer any more.
std::expected<ChildEnd, std::string> wait_draining(StartedChild& child, Descriptor errors) {
    constexpr int POLL_MS = 50;
    ChildEnd end;
    bool pipe_open = true;
    for (;;) {
        pollfd ready{pipe_open ? errors.get() : -1, POLLIN, 0};
        if (::poll(&ready, 1, POLL_MS) > 0 && ready.revents != 0) {
            pipe_open = read_some(errors.get(), end.error_output);
        }
        const pid_t waited = ::waitpid(child.pid(), &end.status, WNOHANG);
        if (waited == child.pid()) {
            child.reaped();
            break;
        }
        if (waited < 0 && errno != EINTR) {
            const int error = errno;
            if (error == ECHILD) child.reaped();  // someone else's wait took it
            return std::unexpected(os_error_text(error));
        }
        if (browser_gone()) return std::unexpected(std::string(BROWSER_GONE));
    }
    if (pipe_open && ::fcntl(errors.get(), F_SETFL, O_NONBLOCK) == 0) {
        while (read_some(errors.get(), end.error_output)) {
        }
    }
    return end;
}

}  // namespace

std::expected<ChildEnd, std::string> run_bound_child(const std::string& program,
                                                     std::vector<std::string> args,
                                                     std::vector<std::string> env) {
    auto input = above_standard(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!input) return std::unexpected(os_error_text(input.error()));
    auto output = above_standard(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!output) return std::unexpected(os_error_text(output.error()));
    auto errors = make_pipe();
    if (!errors) return std::unexpected(os_error_text(errors.error()));
    auto report = make_pipe();
    if (!report) return std::unexpected(os_error_text(report.error()));

    const std::vector<char*> argv = pointers(args);
    const std::vector<char*> envp = pointers(env);
    ChildPlan plan;
    plan.program = program.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.parent = ::getpid();
    plan.input = input->get();
    plan.output = output->get();
    plan.error_output = errors->write.get();
    plan.report = report->write.get();
    plan.highest_fd = highest_descriptor();
    sigemptyset(&plan.no_signals_blocked);

    // A middleware may have set SIGCHLD to be ignored or reaped by a handler of its own;
    // either would take the dialog's exit status from us.
    restore_default_child_signal();
    pid_t pid = -1;
    int fork_error = 0;
    {
        const AllSignalsBlocked blocked;
        pid = ::fork();
        if (pid == 0) become_child(plan);
        fork_error = errno;
    }
    if (pid < 0) return std::unexpected(os_error_text(fork_error));
    StartedChild child(pid);

    input->reset();
    output->reset();
    errors->write.reset();
    report->write.reset();
    if (const int error = exec_outcome(report->read); error != 0) {
        child.end();  // it has exited already: this only reaps it
        return std::unexpected(os_error_text(error));
    }
    return wait_draining(child, std::move(errors->read));
}

}  // namespace vornalt::platform
