#include "frame_io.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace vornalt::bench {

namespace {

// A pipe takes 64 KiB before the writer blocks; below that one thread is enough.
constexpr std::size_t SAFE_SINGLE_WRITE = 32 * 1024;

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::uint32_t length_at(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
}

// Reads frames into one growing buffer and drops each once counted; the first is kept.
std::expected<std::string, std::string> read_frames(int fd, std::size_t count) {
    std::vector<char> buffer(256 * 1024);
    std::size_t filled = 0;
    std::string first;
    std::size_t seen = 0;
    while (seen < count) {
        std::size_t at = 0;
        while (seen < count && filled - at >= 4) {
            const std::size_t length = length_at(buffer.data() + at);
            if (filled - at - 4 < length) {
                if (buffer.size() < length + 4) buffer.resize(length + 4);
                break;
            }
            if (seen == 0) first.assign(buffer.data() + at + 4, length);
            at += 4 + length;
            ++seen;
        }
        std::memmove(buffer.data(), buffer.data() + at, filled - at);
        filled -= at;
        if (seen == count) break;
        const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(std::string("read: ") + std::strerror(errno));
        if (n == 0) {
            return std::unexpected("the host ended after " + std::to_string(seen) + " of " +
                                   std::to_string(count) + " responses");
        }
        filled += static_cast<std::size_t>(n);
    }
    return first;
}

}  // namespace

std::string frame(std::string_view payload) {
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::string out;
    out.reserve(payload.size() + 4);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(length >> shift));
    out.append(payload);
    return out;
}

std::expected<std::string, std::string> exchange(int to, int from, std::string_view input,
                                                 std::size_t responses) {
    if (input.size() <= SAFE_SINGLE_WRITE) {
        if (!write_all(to, input)) return std::unexpected(std::string("write to the host failed"));
        return read_frames(from, responses);
    }
    bool written = false;
    std::expected<std::string, std::string> result;
    {
        std::jthread writer([&] { written = write_all(to, input); });
        result = read_frames(from, responses);
    }
    if (result && !written) return std::unexpected(std::string("write to the host failed"));
    return result;
}

}  // namespace vornalt::bench
