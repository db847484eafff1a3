// Preloaded into the bridge to make one system call fail, as the system can make it
// fail: FAILING_SYSTEM_CALL="<function>#<n>" makes the nth call of that function fail
// with a fitting errno. Counted are the calls of pipe2, fcntl, dup2, fork, poll, read,
// write, writev and waitpid made by the bridge's own code (not by the C library, a
// middleware or libcrypto), from the process's start; the count is shared with a child
// between fork and exec, so that the calls of each child started count once. With
// FAILING_SYSTEM_CALL_LOG set, each counted call appends "<function>#<n>" to that
// file, and the failed one also "failed <function>#<n>", so that a test can count the
// calls of a clean run first and see that the chosen one was reached.
// FAILING_SYSTEM_CALL_CLOSED=<fd> starts the bridge with that descriptor closed, as a
// launcher may. Any other program (the dialog the bridge starts inherits the
// variables) is left alone.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

enum { PIPE2, FCNTL, DUP2, FORK, POLL, READ, WRITE, WRITEV, WAITPID, FUNCTIONS };

static const char* const NAMES[FUNCTIONS] = {"pipe2", "fcntl", "dup2",   "fork",   "poll",
                                             "read",  "write", "writev", "waitpid"};
// waitpid fails with EINVAL, not ECHILD: ECHILD says the child is no longer the
// bridge's to wait for (another wait reaped it), which the bridge rightly believes
// and which a preload cannot make true without reaping the child itself.
static const int ERRORS[FUNCTIONS] = {EMFILE, EMFILE, EMFILE, EAGAIN, ENOMEM,
                                      EIO,    EIO,    EIO,    EINVAL};

// In memory shared with the children forked, which count on it too.
static unsigned long* calls;

// The log, opened once and kept far above the descriptors the bridge uses, so that
// logging never takes a descriptor of its own while the bridge runs.
static long log_file = -1;

static void open_log(void) {
    const char* path = getenv("FAILING_SYSTEM_CALL_LOG");
    if (path == NULL) return;
    const long file =
        syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (file < 0) return;
    log_file = syscall(SYS_fcntl, file, F_DUPFD_CLOEXEC, 900);
    (void)syscall(SYS_close, file);
}

// -1 not yet known, 0 another program, 1 the bridge.
static int active = -1;
static uintptr_t program_start, program_end;

static int find_program_text(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    (void)data;
    // The first object is the program itself.
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
        if (segment->p_type != PT_LOAD || (segment->p_flags & PF_X) == 0) continue;
        const uintptr_t start = info->dlpi_addr + segment->p_vaddr;
        if (program_start == 0 || start < program_start) program_start = start;
        if (start + segment->p_memsz > program_end) program_end = start + segment->p_memsz;
    }
    return 1;
}

static int is_active(void) {
    if (active < 0) {
        char exe[4096];
        const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
        exe[length > 0 ? length : 0] = '\0';
        const char* base = strrchr(exe, '/');
        active = base != NULL && strcmp(base + 1, "vornalt-bridge") == 0;
        if (active) {
            dl_iterate_phdr(find_program_text, NULL);
            void* shared = mmap(NULL, sizeof(unsigned long) * FUNCTIONS, PROT_READ | PROT_WRITE,
                                MAP_SHARED | MAP_ANONYMOUS, -1, 0);
            if (shared == MAP_FAILED) abort();
            calls = shared;
            open_log();
        }
    }
    return active;
}

// Appends text and a decimal number to a buffer; nothing here may allocate or lock,
// as a child between fork and exec calls it too.
static size_t append(char* line, size_t at, const char* text) {
    while (*text != '\0') line[at++] = *text++;
    return at;
}

static size_t append_number(char* line, size_t at, unsigned long number) {
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = (char)('0' + number % 10);
        number /= 10;
    } while (number != 0);
    while (count > 0) line[at++] = digits[--count];
    return at;
}

static void log_line(const char* prefix, int function, unsigned long ordinal) {
    if (log_file < 0) return;
    char line[64];
    size_t at = append(line, 0, prefix);
    at = append(line, at, NAMES[function]);
    at = append(line, at, "#");
    at = append_number(line, at, ordinal);
    line[at++] = '\n';
    (void)syscall(SYS_write, log_file, line, at);
}

// Whether this call, made from `caller`, is the one to fail; errno is set if so.
static int this_call_fails(int function, const void* caller) {
    const int saved = errno;
    if (!is_active() || (uintptr_t)caller < program_start || (uintptr_t)caller >= program_end) {
        errno = saved;
        return 0;
    }
    const unsigned long ordinal = __atomic_add_fetch(&calls[function], 1, __ATOMIC_SEQ_CST);
    log_line("", function, ordinal);
    const char* chosen = getenv("FAILING_SYSTEM_CALL");
    const char* hash = chosen != NULL ? strchr(chosen, '#') : NULL;
    if (hash == NULL || (size_t)(hash - chosen) != strlen(NAMES[function]) ||
        strncmp(chosen, NAMES[function], (size_t)(hash - chosen)) != 0 ||
        strtoul(hash + 1, NULL, 10) != ordinal) {
        errno = saved;
        return 0;
    }
    log_line("failed ", function, ordinal);
    errno = ERRORS[function];
    return 1;
}

// The next definition of the function, the C library's (or a sanitizer's), looked up
// on its first use (the bridge is single-threaded, so even a child between fork and
// exec may look it up).
#define NEXT(type, name)                                       \
    ({                                                         \
        static __typeof__(type) next;                          \
        if (next == NULL) next = (type)dlsym(RTLD_NEXT, name); \
        next;                                                  \
    })

int pipe2(int fds[2], int flags) {
    if (this_call_fails(PIPE2, __builtin_return_address(0))) return -1;
    return NEXT(int (*)(int*, int), "pipe2")(fds, flags);
}

int fcntl(int fd, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    // Every command the bridge uses takes an int or nothing.
    const int argument = va_arg(arguments, int);
    va_end(arguments);
    if (this_call_fails(FCNTL, __builtin_return_address(0))) return -1;
    return NEXT(int (*)(int, int, ...), "fcntl")(fd, command, argument);
}

int dup2(int from, int to) {
    if (this_call_fails(DUP2, __builtin_return_address(0))) return -1;
    return NEXT(int (*)(int, int), "dup2")(from, to);
}

pid_t fork(void) {
    if (this_call_fails(FORK, __builtin_return_address(0))) return -1;
    return NEXT(pid_t(*)(void), "fork")();
}

int poll(struct pollfd* fds, nfds_t count, int timeout) {
    if (this_call_fails(POLL, __builtin_return_address(0))) return -1;
    return NEXT(int (*)(struct pollfd*, nfds_t, int), "poll")(fds, count, timeout);
}

ssize_t read(int fd, void* buffer, size_t size) {
    if (this_call_fails(READ, __builtin_return_address(0))) return -1;
    return NEXT(ssize_t(*)(int, void*, size_t), "read")(fd, buffer, size);
}

ssize_t write(int fd, const void* buffer, size_t size) {
    if (this_call_fails(WRITE, __builtin_return_address(0))) return -1;
    return NEXT(ssize_t(*)(int, const void*, size_t), "write")(fd, buffer, size);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
    if (this_call_fails(WRITEV, __builtin_return_address(0))) return -1;
    return NEXT(ssize_t(*)(int, const struct iovec*, int), "writev")(fd, parts, count);
}

pid_t waitpid(pid_t child, int* status, int options) {
    if (this_call_fails(WAITPID, __builtin_return_address(0))) return -1;
    return NEXT(pid_t(*)(pid_t, int*, int), "waitpid")(child, status, options);
}

__attribute__((constructor)) static void close_chosen_descriptor(void) {
    const char* chosen = getenv("FAILING_SYSTEM_CALL_CLOSED");
    if (chosen != NULL && is_active()) (void)syscall(SYS_close, atoi(chosen));
}
