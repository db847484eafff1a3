#pragma once
// Native-messaging frames: a 4-byte little-endian length, then that many bytes.
#include <cstddef>
#include <expected>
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

class StdinSource final : public ByteSource {
public:
    std::expected<std::size_t, std::string> read(std::span<std::byte> buffer) override;
};

class StdoutSink final : public ByteSink {
public:
    std::expected<void, std::string> write(std::span<const std::byte> head,
                                           std::span<const std::byte> body) override;
};

}  // namespace vornalt
