// Random bytes from the kernel's generator. getrandom(2) blocks only until the pool
// is first initialised, and may return fewer bytes than asked or be interrupted.
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <span>

namespace vornalt::platform {

bool fill_random(std::span<std::byte> buffer) {
    std::byte* next = buffer.data();
    std::size_t left = buffer.size();
    while (left > 0) {
        const ssize_t got = ::getrandom(next, left, 0);
        if (got < 0 && errno == EINTR) continue;
        // Zero bytes for a non-empty request is not a documented outcome; refuse it
        // rather than spin.
        if (got <= 0) return false;
        next += got;
        left -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace vornalt::platform
