// Preloaded into a process to make one allocation fail, as a full memory would:
// FAILING_ALLOCATION=N makes the Nth call of malloc, calloc or realloc (counted from
// the process's start) return null, and only that one. With ALLOCATION_COUNT_FILE set
// the number of calls made is written there when the process ends, so a test can
// choose N near the end of a run.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);

static unsigned long calls;

// getenv and strtoul allocate nothing, so this is safe inside the allocator.
static int this_call_fails(void) {
    ++calls;
    const char* chosen = getenv("FAILING_ALLOCATION");
    if (chosen == NULL || strtoul(chosen, NULL, 10) != calls) return 0;
    errno = ENOMEM;
    return 1;
}

void* malloc(size_t size) {
    return this_call_fails() ? NULL : __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    return this_call_fails() ? NULL : __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
    return this_call_fails() ? NULL : __libc_realloc(pointer, size);
}

__attribute__((destructor)) static void write_count(void) {
    const char* path = getenv("ALLOCATION_COUNT_FILE");
    if (path == NULL) return;
    char text[32];
    const int length = snprintf(text, sizeof text, "%lu\n", calls);
    const int file = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (file < 0) return;
    if (write(file, text, (size_t)length) < 0) {
        // Nothing to do: the test reads no count and fails on its own.
    }
    close(file);
}
