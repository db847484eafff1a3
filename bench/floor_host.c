/* The I/O floor: the least a framed host can do. It reads standard input ahead into
 * a 64 KiB buffer, as the bridge does, so a burst of small frames costs one read(2)
 * rather than two per frame; it takes each 4-byte length and payload from there,
 * ignores the payload, and answers every frame with one fixed frame through one
 * writev(2): the system calls no host can avoid. Its reply has the size of the
 * bridge's mock "status" reply, so both move the same bytes. */
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#define MAX_MESSAGE_BYTES 1048576u

static const char REPLY[] =
    "{\"id\":\"s\",\"ok\":true,\"bridgeVersion\":\"0.1.7\",\"middleware\":\"mock\","
    "\"readers\":[\"Mock eID Reader (VORNALT_BRIDGE_MOCK)\"],\"cardPresent\":true}";

#define READ_AHEAD_BYTES (64u * 1024u)

static unsigned char read_ahead[READ_AHEAD_BYTES];
static size_t ahead_begin = 0;
static size_t ahead_end = 0;

/* Up to count bytes from the read-ahead buffer, refilled with one read(2) when empty;
 * a large piece that finds the buffer empty is read straight into place. */
static ssize_t read_some(unsigned char* buffer, size_t count) {
    if (ahead_begin == ahead_end) {
        if (count >= READ_AHEAD_BYTES) return read(STDIN_FILENO, buffer, count);
        ssize_t n = read(STDIN_FILENO, read_ahead, READ_AHEAD_BYTES);
        if (n <= 0) return n;
        ahead_begin = 0;
        ahead_end = (size_t)n;
    }
    size_t n = ahead_end - ahead_begin < count ? ahead_end - ahead_begin : count;
    memcpy(buffer, read_ahead + ahead_begin, n);
    ahead_begin += n;
    return (ssize_t)n;
}

/* 1 when count bytes were read, 0 at the end of input, -1 on failure. */
static int read_exactly(unsigned char* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = read_some(buffer + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) return 0;
        done += (size_t)n;
    }
    return 1;
}

static int write_all(struct iovec* parts, int count) {
    while (count > 0) {
        ssize_t n = writev(STDOUT_FILENO, parts, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        size_t done = (size_t)n;
        while (count > 0 && done >= parts->iov_len) {
            done -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = (char*)parts->iov_base + done;
            parts->iov_len -= done;
        }
    }
    return 0;
}

int main(void) {
    const uint32_t reply_length = sizeof REPLY - 1;
    unsigned char reply_prefix[4] = {reply_length & 0xFF, (reply_length >> 8) & 0xFF,
                                     (reply_length >> 16) & 0xFF, reply_length >> 24};
    for (;;) {
        unsigned char prefix[4];
        if (read_exactly(prefix, 4) != 1) return 0;
        uint32_t length = (uint32_t)prefix[0] | (uint32_t)prefix[1] << 8 |
                          (uint32_t)prefix[2] << 16 | (uint32_t)prefix[3] << 24;
        if (length > MAX_MESSAGE_BYTES) return 0;
        /* Like the host, a buffer sized by the prefix, allocated per frame. */
        unsigned char* payload = malloc(length > 0 ? length : 1);
        if (payload == NULL) return 0;
        int got = read_exactly(payload, length);
        free(payload);
        if (got != 1) return 0;
        struct iovec parts[2] = {{reply_prefix, 4}, {(void*)REPLY, reply_length}};
        if (write_all(parts, 2) != 0) return 0;
    }
}
