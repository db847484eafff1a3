#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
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
        const auto enc = json_member(lines[3], "enc");
        const auto ciphertext = json_member(lines[3], "ciphertext");
        const auto signed_challenge = json_member(lines[3], "signedChallenge");
        ASSERT_TRUE(enc && ciphertext && signed_challenge) << lines[3];
        const auto plaintext = open_sealed_reply(
            private_key_hex, "vornalt::recovery::reply::v1" + std::string(16, '\x10'), *enc,
            *ciphertext);
        ASSERT_TRUE(plaintext);
        EXPECT_TRUE(plaintext->starts_with(R"({"signature":")"));
        EXPECT_NE(plaintext->find(*signed_challenge), std::string::npos);
    }
}

// One allocation failing near the end of the run, where the last answer is encoded and
// everything written: whichever fails, the run either succeeds in full or ends with a
// non-zero status and its one line on standard error, and one of them is the encoding.
TEST(SelfTest, AnAllocationFailingNearTheEndIsNeverAPartialSuccess) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator cannot be replaced by a preloaded one";
#endif
    const std::string count_file = ::testing::TempDir() + "vornalt-allocation-count";
    ProcessOptions options{{"--self-test"},
                           {{"VORNALT_BRIDGE_MOCK_CONFIRM", std::nullopt},
                            {"LD_PRELOAD", FAILING_ALLOCATOR_PATH},
                            {"ALLOCATION_COUNT_FILE", count_file}}};
    options.stdin_closed = true;
    const ProcessResult counted = run_bridge("", options);
    ASSERT_EQ(counted.exit_status, 0) << counted.err;
    unsigned long total = 0;
    std::ifstream(count_file) >> total;
    std::remove(count_file.c_str());
    ASSERT_GT(total, 0u) << "the allocator was not preloaded";

    constexpr unsigned long WINDOW = 40;
    options.env["ALLOCATION_COUNT_FILE"] = std::nullopt;
    bool encoding_failed = false;
    for (unsigned long n = total; n > 0 && n + WINDOW > total; --n) {
        options.env["FAILING_ALLOCATION"] = std::to_string(n);
        const ProcessResult run = run_bridge("", options);
        const std::string what = "allocation " + std::to_string(n) + " of " + std::to_string(total);
        if (run.err == "[vornalt-bridge] self-test OK (mock backend, 4/4 responses ok)\n") {
            EXPECT_EQ(run.exit_status, 0) << what;
            EXPECT_EQ(lines_of(run.out).size(), 4u) << what;
            continue;
        }
        EXPECT_NE(run.exit_status, 0) << what << ": " << run.err;
        EXPECT_EQ(lines_of(run.err).size(), 1u) << what << ": " << run.err;
        EXPECT_TRUE(run.err.starts_with("[vornalt-bridge] self-test")) << what << ": " << run.err;
        if (run.err == "[vornalt-bridge] self-test: a response could not be encoded\n") {
            encoding_failed = true;
            EXPECT_EQ(run.out, "") << what;
        }
    }
    EXPECT_TRUE(encoding_failed) << "none of the last " << WINDOW
                                 << " allocations was the encoding's";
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
