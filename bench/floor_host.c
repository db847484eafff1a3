/* The I/O floor: the least a framed host can do. It reads a 4-byte length and the
 * payload with read(2), ignores the payload, and answers every frame with one fixed
 * frame through one writev(2): the system calls no host can avoid. Its reply has the
 * size of the bridge's mock "status" reply, so both move the same bytes. */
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

/* 1 when count bytes were read, 0 at the end of input, -1 on failure. */
static int read_exactly(unsigned char* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = read(STDIN_FILENO, buffer + done, count - done);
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
