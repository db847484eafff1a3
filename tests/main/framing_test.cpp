#include "main/framing.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "main/version.hpp"

namespace vornalt {
namespace {

// Hands out its bytes in small pieces, so partial reads are exercised.
class ChunkedSource final : public ByteSource {
public:
    ChunkedSource(std::string bytes, std::size_t chunk) : bytes_(std::move(bytes)), chunk_(chunk) {}
    std::expected<std::size_t, std::string> read(std::span<std::byte> buffer) override {
        const std::size_t n = std::min({buffer.size(), chunk_, bytes_.size() - offset_});
        std::memcpy(buffer.data(), bytes_.data() + offset_, n);
        offset_ += n;
        ++reads_;
        return n;
    }
    std::size_t reads_ = 0;

private:
    std::string bytes_;
    std::size_t chunk_;
    std::size_t offset_ = 0;
};

class RecordingSink final : public ByteSink {
public:
    std::expected<void, std::string> write(std::span<const std::byte> head,
                                           std::span<const std::byte> body) override {
        bytes.append(reinterpret_cast<const char*>(head.data()), head.size());
        bytes.append(reinterpret_cast<const char*>(body.data()), body.size());
        return {};
    }
    std::string bytes;
};

std::string prefix(std::uint32_t n) {
    return {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
            static_cast<char>(n >> 24)};
}

TEST(Framing, ReadsFramesAcrossPartialReads) {
    ChunkedSource source(prefix(3) + "abc" + prefix(0) + prefix(2) + "xy", 1);
    EXPECT_EQ(std::get<std::string>(read_frame(source)), "abc");
    EXPECT_EQ(std::get<std::string>(read_frame(source)), "");
    EXPECT_EQ(std::get<std::string>(read_frame(source)), "xy");
    EXPECT_TRUE(std::holds_alternative<EndOfInput>(read_frame(source)));
}

TEST(Framing, EndsQuietlyInsideThePrefixButNotInsideThePayload) {
    for (const std::string& input :
         {std::string(), std::string("\x05"), std::string("\x05\x00\x00", 3)}) {
        ChunkedSource source(input, 64);
        EXPECT_TRUE(std::holds_alternative<EndOfInput>(read_frame(source))) << input.size();
    }
    ChunkedSource cut(prefix(10) + "abc", 64);
    EXPECT_EQ(std::get<ReadError>(read_frame(cut)).text, "failed to fill whole buffer");
}

TEST(Framing, LimitIsInclusiveAndOversizedPayloadIsNeverRead) {
    ChunkedSource at_limit(prefix(MAX_MESSAGE_BYTES) + std::string(MAX_MESSAGE_BYTES, 'x'),
                           1 << 16);
    EXPECT_EQ(std::get<std::string>(read_frame(at_limit)).size(), MAX_MESSAGE_BYTES);

    const std::pair<std::uint32_t, std::string> oversized[] = {
        {1048577, "native-messaging frame too large: 1048577 bytes"},
        {0x200000, "native-messaging frame too large: 2097152 bytes"},
        {0xFFFFFFFF, "native-messaging frame too large: 4294967295 bytes"},
    };
    for (const auto& [length, text] : oversized) {
        ChunkedSource source(prefix(length) + "payload", 64);
        EXPECT_EQ(std::get<ReadError>(read_frame(source)).text, text);
        EXPECT_EQ(source.reads_, 1u) << "the payload must not be read";
    }
}

TEST(Framing, WritesPrefixLittleEndianAndRefusesOversizedResponsesWhole) {
    RecordingSink sink;
    ASSERT_TRUE(write_frame(sink, std::string(27, 'a')));
    EXPECT_EQ(sink.bytes.substr(0, 4), std::string("\x1B\x00\x00\x00", 4));

    RecordingSink at_limit;
    ASSERT_TRUE(write_frame(at_limit, std::string(MAX_MESSAGE_BYTES, 'a')));
    EXPECT_EQ(at_limit.bytes.substr(0, 4), std::string("\x00\x00\x10\x00", 4));

    RecordingSink over;
    auto result = write_frame(over, std::string(MAX_MESSAGE_BYTES + 1, 'a'));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "native-messaging response too large: 1048577 bytes");
    EXPECT_TRUE(over.bytes.empty());
}

}  // namespace
}  // namespace vornalt
