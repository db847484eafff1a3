// Random and mutated byte streams on the real binary's stdin (mock backend): whatever
// arrives, stdout is a sequence of frames and nothing else, one JSON answer with "id"
// and "ok" per complete frame read, at most one stderr line, exit status 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "card/error_codes.hpp"
#include "support/bridge_process.hpp"

namespace vornalt::test {
namespace {

constexpr std::size_t MAX_MESSAGE = 1048576;

const std::vector<std::string> REQUESTS = {
    R"({"id":"s","type":"status"})",
    R"({"id":"i","type":"readIdentity"})",
    R"({"id":"b","type":"readBundle"})",
    R"({"id":"c","type":"signChallenge","challenge":"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff","origin":"https://a.vornalt.app"})",
    R"({"id":"r","type":"recoveryChallenge","op":1,"did":"01010101010101010101010101010101","key":"0303030303030303030303030303030303030303030303030303030303030303","appAttestKeyId":"2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a","ephX25519Pub":"7d34a4815fa6b982535e60af3bd9b49556816080f1641ff81d2b7c8ae8268a44","pairingSessionId":"10101010101010101010101010101010","nonce":"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b","challengeBlockHash":"0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c","origin":"https://r.vornalt.app"})",
    R"(["a","status",null,"x",7])",
    R"({"id":"u","type":"nothing","extra":{"deep":[[[{}]]]}})",
};

// Pieces that steer a mutated payload into the decoder's corners.
const std::vector<std::string> TOKENS = {"null",
                                         "1e999",
                                         "-1",
                                         "256",
                                         "\\ud800",
                                         "\\u0000",
                                         "[",
                                         "{",
                                         "}",
                                         "]",
                                         ",",
                                         ":",
                                         "\"",
                                         "\xff",
                                         "\xc3\xa9",
                                         "\xef\xbb\xbf",
                                         "\"id\":\"x\"",
                                         "\"op\":",
                                         "\n",
                                         "18446744073709551616"};

class StreamMaker {
public:
    explicit StreamMaker(std::uint32_t seed) : random_(seed) {}

    std::string stream() {
        std::string out;
        const int pieces = pick(0, 6);
        for (int i = 0; i < pieces; ++i) {
            switch (pick(0, 9)) {
                case 0:
                    out += frame(garbage(pick(0, 40)));
                    break;
                case 1:
                    out += garbage(pick(1, 12));
                    break;  // not even a frame
                case 2:
                    out += bad_prefix(mutated());
                    break;
                default:
                    out += frame(mutated());
                    break;
            }
        }
        if (pick(0, 4) == 0 && !out.empty()) out.resize(pick(0, static_cast<int>(out.size())));
        return out;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    std::string garbage(int length) {
        std::string bytes;
        for (int i = 0; i < length; ++i) bytes += static_cast<char>(pick(0, 255));
        return bytes;
    }

    std::string mutated() {
        std::string payload = REQUESTS[pick(0, static_cast<int>(REQUESTS.size()) - 1)];
        const int edits = pick(0, 4);
        for (int i = 0; i < edits && !payload.empty(); ++i) {
            const auto at = static_cast<std::size_t>(pick(0, static_cast<int>(payload.size()) - 1));
            switch (pick(0, 3)) {
                case 0:
                    payload[at] = static_cast<char>(pick(0, 255));
                    break;
                case 1:
                    payload.erase(at, pick(1, 8));
                    break;
                case 2:
                    payload.insert(at, TOKENS[pick(0, static_cast<int>(TOKENS.size()) - 1)]);
                    break;
                default:
                    payload.insert(at, payload.substr(at, pick(1, 16)));
                    break;
            }
        }
        return payload;
    }

    // A length that does not match what follows, sometimes beyond the limit.
    std::string bad_prefix(const std::string& payload) {
        const std::uint32_t lengths[] = {0,
                                         1,
                                         static_cast<std::uint32_t>(payload.size() + 5),
                                         MAX_MESSAGE,
                                         MAX_MESSAGE + 1,
                                         0xFFFFFFFF};
        std::string out = frame("");
        const std::uint32_t n = lengths[pick(0, 5)];
        for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(n >> (8 * i));
        return out + payload;
    }

    std::mt19937 random_;
};

// What the bridge must make of a stream: how many frames it reads whole before the
// stream ends or breaks, and the stderr line for a break.
struct Reading {
    std::size_t frames = 0;
    std::string err;
};

Reading read_as_bridge(std::string_view stream) {
    Reading reading;
    while (stream.size() >= 4) {
        const auto* p = reinterpret_cast<const unsigned char*>(stream.data());
        const std::uint64_t n = p[0] | p[1] << 8 | p[2] << 16 | std::uint64_t{p[3]} << 24;
        if (n > MAX_MESSAGE) {
            reading.err = "[vornalt-bridge] read error: native-messaging frame too large: " +
                          std::to_string(n) + " bytes\n";
            break;
        }
        if (stream.size() - 4 < n) {
            reading.err = "[vornalt-bridge] read error: failed to fill whole buffer\n";
            break;
        }
        ++reading.frames;
        stream.remove_prefix(4 + n);
    }
    return reading;
}

std::string printable(std::string_view bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes.substr(0, 600)) {
        if (b >= 0x20 && b < 0x7f && b != '\\') {
            text += static_cast<char>(b);
        } else {
            text += std::string("\\x") + hex[b >> 4] + hex[b & 15];
        }
    }
    return bytes.size() > 600 ? text + "..." : text;
}

::testing::AssertionResult well_formed_answer(const std::string& payload) {
    const auto json = nlohmann::json::parse(payload, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return ::testing::AssertionFailure() << "not a JSON object: " << printable(payload);
    }
    if (!json.contains("id") || !json["id"].is_string() || !json.contains("ok") ||
        !json["ok"].is_boolean()) {
        return ::testing::AssertionFailure() << "no string id or boolean ok: " << payload;
    }
    if (!json["ok"]) {
        const auto& code = json.value("code", nlohmann::json());
        if (!code.is_string() ||
            std::ranges::find(code::all, code.get<std::string>()) == code::all.end()) {
            return ::testing::AssertionFailure() << "code outside the vocabulary: " << payload;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(StreamProcess, RandomAndMutatedStreamsGetOnlyFramesBack) {
    constexpr int RUNS = 300;
    for (int run = 0; run < RUNS; ++run) {
        StreamMaker maker(static_cast<std::uint32_t>(20240611 + run));
        const std::string input = maker.stream();
        const Reading expected = read_as_bridge(input);
        const ProcessResult result = run_bridge(input, ProcessOptions{{"--mock"}, {}});
        SCOPED_TRACE("run " + std::to_string(run) + ", input " + printable(input));

        ASSERT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.err, expected.err);
        const auto frames = split_frames(result.out);
        ASSERT_EQ(frames.size(), expected.frames);
        for (const std::string& payload : frames) EXPECT_TRUE(well_formed_answer(payload));
    }
}

}  // namespace
}  // namespace vornalt::test
