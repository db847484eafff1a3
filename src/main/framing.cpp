#include "main/framing.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>

#include "main/version.hpp"
#include "platform/stdio.hpp"

namespace vornalt {

namespace {

enum class Fill { complete, ended };

// Reads exactly buffer.size() bytes unless the stream ends first.
std::expected<Fill, std::string> read_exactly(ByteSource& source, std::span<std::byte> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        auto n = source.read(buffer.subspan(done));
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) return Fill::ended;
        done += *n;
    }
    return Fill::complete;
}

}  // namespace

FrameRead read_frame(ByteSource& source) {
    std::array<std::byte, 4> prefix;
    auto got_prefix = read_exactly(source, prefix);
    if (!got_prefix) return ReadError{std::move(got_prefix.error())};
    if (*got_prefix == Fill::ended) return EndOfInput{};

    const std::uint32_t length = std::to_integer<std::uint32_t>(prefix[0]) |
                                 std::to_integer<std::uint32_t>(prefix[1]) << 8 |
                                 std::to_integer<std::uint32_t>(prefix[2]) << 16 |
                                 std::to_integer<std::uint32_t>(prefix[3]) << 24;
    if (length > MAX_MESSAGE_BYTES) {
        return ReadError{"native-messaging frame too large: " + std::to_string(length) + " bytes"};
    }
    std::string payload;
    try {
        payload.resize(length);  // sized only after the limit check
    } catch (const std::bad_alloc&) {
        // The rest of the stream cannot be kept in step without the payload.
        return ReadError{"out of memory"};
    }
    auto got_payload = read_exactly(source, std::as_writable_bytes(std::span(payload)));
    if (!got_payload) return ReadError{std::move(got_payload.error())};
    if (*got_payload == Fill::ended) return ReadError{"failed to fill whole buffer"};
    return payload;
}

std::expected<void, std::string> write_frame(ByteSink& sink, std::string_view payload) {
    if (payload.size() > MAX_MESSAGE_BYTES) {
        return std::unexpected(
            "native-messaging response too large: " + std::to_string(payload.size()) + " bytes");
    }
    const auto length = static_cast<std::uint32_t>(payload.size());
    const std::array<std::byte, 4> prefix = {
        std::byte(length & 0xFF), std::byte((length >> 8) & 0xFF), std::byte((length >> 16) & 0xFF),
        std::byte(length >> 24)};
    return sink.write(prefix, std::as_bytes(std::span(payload)));
}

// Left uninitialised: zeroing 64 KiB would touch every page of it at each start, and
// only the bytes read() delivers are ever looked at.
StdinSource::StdinSource()
    : read_ahead_(std::make_unique_for_overwrite<std::byte[]>(READ_AHEAD_BYTES)) {}

std::expected<std::size_t, std::string> StdinSource::read(std::span<std::byte> buffer) {
    if (begin_ == end_) {
        // A large wanted piece (most of a big payload) goes straight to its place.
        if (buffer.size() >= READ_AHEAD_BYTES) return platform::read_stdin(buffer);
        auto got = platform::read_stdin(std::span(read_ahead_.get(), READ_AHEAD_BYTES));
        if (!got || *got == 0) return got;
        begin_ = 0;
        end_ = *got;
    }
    const std::size_t n = std::min(buffer.size(), end_ - begin_);
    std::memcpy(buffer.data(), read_ahead_.get() + begin_, n);
    begin_ += n;
    return n;
}

std::expected<void, std::string> StdoutSink::write(std::span<const std::byte> head,
                                                   std::span<const std::byte> body) {
    return platform::write_stdout(head, body);
}

}  // namespace vornalt
