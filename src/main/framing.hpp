#pragma once
// Native-messaging frames: a 4-byte little-endian length, then that many bytes.
#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vornalt {

// Byte streams the framing reads from and writes to; the process uses stdin and stdout.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // 0 means the stream ended; the error is a one-line text.
    virtual std::expected<std::size_t, std::string> read(std::span<std::byte> buffer) = 0;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes all of head then all of body and flushes.
    virtual std::expected<void, std::string> write(std::span<const std::byte> head,
                                                   std::span<const std::byte> body) = 0;
};

struct EndOfInput {};
struct ReadError {
    std::string text;
};
using FrameRead = std::variant<std::string, EndOfInput, ReadError>;

FrameRead read_frame(ByteSource& source);
std::expected<void, std::string> write_frame(ByteSink& sink, std::string_view payload);

// Standard input with a read-ahead buffer: a burst of small frames costs one read
// system call, not two per frame. A frame is still handled as soon as it is complete;
// bytes read ahead wait here as they would have waited in the pipe.
class StdinSource final : public ByteSource {
public:
    StdinSource();
    std::expected<std::size_t, std::string> read(std::span<std::byte> buffer) override;

private:
    static constexpr std::size_t READ_AHEAD_BYTES = std::size_t{64} * 1024;
    std::unique_ptr<std::byte[]> read_ahead_;
    std::size_t begin_ = 0;  // unread bytes are [begin_, end_)
    std::size_t end_ = 0;
};

class StdoutSink final : public ByteSink {
public:
    std::expected<void, std::string> write(std::span<const std::byte> head,
                                           std::span<const std::byte> body) override;
};

}  // namespace vornalt
