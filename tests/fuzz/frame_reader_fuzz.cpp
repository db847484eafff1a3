// read_frame over an arbitrary byte stream, handed over in arbitrary pieces, against
// a plain reading of the same stream: every frame is a payload of at most 1 MiB taken
// from the right place, the end of input, or one of the known read errors.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "main/framing.hpp"

namespace {

constexpr std::size_t MAX_PAYLOAD = 1048576;

// Hands out the stream at most `piece` bytes per read, as a pipe may.
class PieceSource final : public vornalt::ByteSource {
public:
    PieceSource(std::string_view stream, std::size_t piece) : rest_(stream), piece_(piece) {}
    std::expected<std::size_t, std::string> read(std::span<std::byte> buffer) override {
        const std::size_t n = std::min({buffer.size(), rest_.size(), piece_});
        std::copy_n(reinterpret_cast<const std::byte*>(rest_.data()), n, buffer.begin());
        rest_.remove_prefix(n);
        return n;
    }

private:
    std::string_view rest_;
    std::size_t piece_;
};

[[noreturn]] void fail(const char* what, std::size_t offset) {
    std::fprintf(stderr, "%s at stream offset %zu\n", what, offset);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the piece size: 1 to 255 bytes, or 0 for whole reads.
    const std::size_t piece = data[0] == 0 ? SIZE_MAX : data[0];
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    PieceSource source(stream, piece);

    std::size_t offset = 0;
    for (;;) {
        const auto result = vornalt::read_frame(source);
        const std::size_t left = stream.size() - offset;
        if (left < 4) {
            if (!std::holds_alternative<vornalt::EndOfInput>(result)) {
                fail("expected the end of input", offset);
            }
            return 0;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(stream.data() + offset);
        const std::uint64_t n = p[0] + (p[1] << 8) + (p[2] << 16) + (std::uint64_t{p[3]} << 24);
        if (n > MAX_PAYLOAD) {
            const auto* error = std::get_if<vornalt::ReadError>(&result);
            if (error == nullptr || error->text != "native-messaging frame too large: " +
                                                       std::to_string(n) + " bytes") {
                fail("expected the frame-too-large error", offset);
            }
            return 0;
        }
        if (left - 4 < n) {
            const auto* error = std::get_if<vornalt::ReadError>(&result);
            if (error == nullptr || error->text != "failed to fill whole buffer") {
                fail("expected the cut-short error", offset);
            }
            return 0;
        }
        const auto* payload = std::get_if<std::string>(&result);
        if (payload == nullptr || *payload != stream.substr(offset + 4, n)) {
            fail("expected the payload", offset);
        }
        offset += 4 + n;
    }
}
