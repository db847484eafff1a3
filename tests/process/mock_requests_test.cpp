// The four card request types against the mock backend, byte for byte.
#include <gtest/gtest.h>

#include "support/bridge_process.hpp"

namespace vornalt::test {
namespace {

const std::string PHOTO =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNk+"
    "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

std::string zero_challenge_signature() {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string hex;
    for (int i = 0; i < 256; ++i) hex += {HEX[i >> 4], HEX[i & 15]};
    return hex;
}

struct Exchange {
    std::string request;
    std::string response;
};

std::vector<Exchange> exchanges() {
    const std::string zeros(64, '0');
    return {
        {R"({"id":"s","type":"status"})",
         R"J({"id":"s","ok":true,"bridgeVersion":"0.1.7","middleware":"mock","readers":["Mock eID Reader (VORNALT_BRIDGE_MOCK)"],"cardPresent":true})J"},
        {R"({"id":"i","type":"readIdentity"})",
         R"({"id":"i","ok":true,"identity":{"givenName":"Mock","surname":"Citizen","nationalNumber":"00000000000"},"photoB64":")" +
             PHOTO + R"("})"},
        {R"({"id":"b","type":"readBundle"})",
         R"({"id":"b","ok":true,"photoB64":")" + PHOTO +
             R"(","dataObjects":{"MOCK_IDENTITY_FILE":"TU9DS19JRA==","MOCK_IDENTITY_SIGN_FILE":"TU9DS19TSUc="},"certChain":["TU9DSw=="]})"},
        {R"({"id":"c","type":"signChallenge","challenge":" 0x)" + zeros + R"(\n"})",
         R"({"id":"c","ok":true,"signature":")" + zero_challenge_signature() +
             R"(","signedChallenge":")" + zeros + R"(","alg":"mock","certChain":["TU9DSw=="]})"},
        {R"({"id":"n","type":"signChallenge","challenge":null})",
         R"({"id":"n","ok":false,"error":"challenge is required","code":"bad-challenge"})"},
        {R"({"id":"e","type":"signChallenge","challenge":""})",
         R"J({"id":"e","ok":false,"error":"challenge must be 32 bytes (64 hex chars)","code":"bad-challenge"})J"},
        {R"({"id":"u1","type":"Status"})",
         R"({"id":"u1","ok":false,"error":"unknown request type 'Status'","code":"unknown-request"})"},
        {R"({"id":"u2","type":"status "})",
         R"({"id":"u2","ok":false,"error":"unknown request type 'status '","code":"unknown-request"})"},
        {R"({"id":"u3","type":""})",
         R"({"id":"u3","ok":false,"error":"unknown request type ''","code":"unknown-request"})"},
        {R"({"id":"u4","type":"a\"b\u0001"})",
         R"({"id":"u4","ok":false,"error":"unknown request type 'a\"b\u0001'","code":"unknown-request"})"},
    };
}

void expect_exchanges(const ProcessOptions& options) {
    std::string input;
    for (const Exchange& e : exchanges()) input += frame(e.request);
    const ProcessResult result = run_bridge(input, options);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    const auto frames = split_frames(result.out);
    ASSERT_EQ(frames.size(), exchanges().size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i], exchanges()[i].response) << exchanges()[i].request;
    }
}

TEST(MockRequests, AnsweredExactlyWithTheSwitch) {
    expect_exchanges({{"--mock"}, {}});
}

TEST(MockRequests, AnsweredExactlyWithTheEnvironmentVariable) {
    expect_exchanges({{}, {{"VORNALT_BRIDGE_MOCK", "1"}}});
}

}  // namespace
}  // namespace vornalt::test
