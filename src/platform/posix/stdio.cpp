#include "platform/stdio.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/system_error.hpp"

namespace vornalt::platform {

namespace {

// Where frames are written: a private copy of the original standard output once
// prepare_stdio() has run. Set once at start, before anything is loaded.
int frame_output = STDOUT_FILENO;

// Writes both parts whole, continuing after partial writes: 0 when done, the errno of
// a failed write, or -1 when the descriptor took nothing. Allocates nothing.
int write_both(int descriptor, iovec (&parts)[2]) {
    int first = 0;
    while (first < 2) {
        if (parts[first].iov_len == 0) {
            ++first;
            continue;
        }
        const ssize_t n = ::writev(descriptor, parts + first, 2 - first);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return -1;
        auto done = static_cast<std::size_t>(n);
        while (first < 2 && done >= parts[first].iov_len) {
            done -= parts[first].iov_len;
            parts[first].iov_len = 0;
            ++first;
        }
        if (first < 2) {
            parts[first].iov_base = static_cast<std::byte*>(parts[first].iov_base) + done;
            parts[first].iov_len -= done;
        }
    }
    return 0;
}

}  // namespace

void prepare_stdio() {
    // A browser that goes away closes our output; that must become a write error, not a signal.
    (void)::signal(SIGPIPE, SIG_IGN);  // cannot fail for SIGPIPE
    // The middleware is a third party's code in our process, and some print on standard
    // output. Only frames may reach the browser: descriptor 1 goes to /dev/null and the
    // frames to a copy of the real output.
    const int copy = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return;  // no output at all: writes fail as they would have
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) {
        ::close(copy);
    } else {
        frame_output = copy;
    }
    if (null >= 0) ::close(null);
}

std::expected<std::size_t, std::string> read_stdin(std::span<std::byte> buffer) {
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EPIPE) return 0;
        return std::unexpected(os_error_text(errno));
    }
}

std::expected<void, std::string> write_stdout(std::span<const std::byte> head,
                                              std::span<const std::byte> body) {
    // One writev for prefix and payload in the common case; partial writes continue.
    iovec parts[2] = {{const_cast<std::byte*>(head.data()), head.size()},
                      {const_cast<std::byte*>(body.data()), body.size()}};
    const int error = write_both(frame_output, parts);
    if (error == 0) return {};
    if (error == -1) return std::unexpected(std::string("failed to write whole buffer"));
    return std::unexpected(os_error_text(error));
}

bool browser_gone() {
    // No events asked for: a pipe reports POLLERR once its reader is gone, a socket
    // POLLHUP; neither needs asking.
    pollfd output{frame_output, 0, 0};
    return ::poll(&output, 1, 0) > 0 && (output.revents & (POLLERR | POLLHUP)) != 0;
}

bool prepare_terminal_output() {
    if (::isatty(frame_output) != 1) return false;
    const char* terminal = std::getenv("TERM");
    return terminal != nullptr && std::strcmp(terminal, "dumb") != 0;
}

bool input_is_terminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

void write_stderr_line(std::string_view line) {
    // Nothing allocated: this is also how running out of memory is reported.
    char line_feed = '\n';
    iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {&line_feed, 1}};
    (void)write_both(STDERR_FILENO, parts);
}

}  // namespace vornalt::platform
