#include <gtest/gtest.h>

#include <sstream>

#include "support/bridge_process.hpp"
#include "support/sealed_reply.hpp"

namespace vornalt::test {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

TEST(SelfTest, FourGoodLinesAndTheVerdict) {
    for (const auto& args : {std::vector<std::string>{"--self-test"}, {"--self-test", "--mock"}}) {
        ProcessOptions options{
            args, {{"VORNALT_BRIDGE_MOCK_CONFIRM", std::nullopt}, {"VORNALT_BRIDGE_MOCK", "0"}}};
        options.stdin_closed = true;
        const ProcessResult result = run_bridge("", options);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.err, "[vornalt-bridge] self-test OK (mock backend, 4/4 responses ok)\n");
        const auto lines = lines_of(result.out);
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(
            lines[0],
            R"J({"id":"t1","ok":true,"bridgeVersion":"0.1.7","middleware":"mock","readers":["Mock eID Reader (VORNALT_BRIDGE_MOCK)"],"cardPresent":true})J");
        EXPECT_EQ(
            lines[1],
            R"({"id":"t2","ok":true,"identity":{"givenName":"Mock","surname":"Citizen","nationalNumber":"00000000000"},"photoB64":"iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="})");
        EXPECT_TRUE(lines[2].starts_with(R"({"id":"t3","ok":true,"signature":"00102030)"))
            << lines[2];
        EXPECT_TRUE(lines[3].starts_with(R"({"id":"t4","ok":true,"signedChallenge":")"))
            << lines[3];

        // The recovery reply opens with the private key 0x21 repeated 32 times.
        std::string private_key_hex;
        for (int i = 0; i < 32; ++i) private_key_hex += "21";
        const auto plaintext = open_sealed_reply(
            private_key_hex, "vornalt::recovery::reply::v1" + std::string(16, '\x10'),
            *json_member(lines[3], "enc"), *json_member(lines[3], "ciphertext"));
        ASSERT_TRUE(plaintext);
        EXPECT_TRUE(plaintext->starts_with(R"({"signature":")"));
        EXPECT_NE(plaintext->find(*json_member(lines[3], "signedChallenge")), std::string::npos);
    }
}

TEST(SelfTest, DeclinedRecoveryFailsTheRun) {
    ProcessOptions options{{"--self-test"}, {{"VORNALT_BRIDGE_MOCK_CONFIRM", "deny"}}};
    const ProcessResult result = run_bridge("", options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "[vornalt-bridge] self-test FAILED\n");
    const auto lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(
        lines[3],
        R"({"id":"t4","ok":false,"error":"the recovery was not confirmed","code":"user-declined"})");
}

TEST(SelfTest, OnlyExactlyDenyDeclines) {
    for (const std::string value : {"DENY", "deny ", " deny", "", "no"}) {
        ProcessOptions options{{"--self-test"}, {{"VORNALT_BRIDGE_MOCK_CONFIRM", value}}};
        EXPECT_EQ(run_bridge("", options).exit_status, 0) << value;
    }
}

}  // namespace
}  // namespace vornalt::test
