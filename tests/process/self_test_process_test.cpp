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

// The recovery reply sealed on line 4, opened with the self-test's phone key by the
// independent opener; nothing when it does not open.
std::optional<std::string> opened_reply(const std::string& line) {
    std::string private_key_hex;
    for (int i = 0; i < 32; ++i) private_key_hex += "21";
    const auto enc = json_member(line, "enc");
    const auto ciphertext = json_member(line, "ciphertext");
    if (!enc || !ciphertext) return std::nullopt;
    return open_sealed_reply(private_key_hex,
                             "vornalt::recovery::reply::v1" + std::string(16, '\x10'), *enc,
                             *ciphertext);
}

// One allocation failing among the run's last: the recovery sealing its reply and making
// its answer, the encoding of that answer, and the writing. Whichever fails, the run
// either succeeds in full (the first three lines of a run without failure, and a fourth
// whose seal opens to the same reply) or ends with status 1 and its one line on standard
// error; the sweep meets both the recovery failing and the encoding failing.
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
    const ProcessResult unfailed = run_bridge("", options);
    ASSERT_EQ(unfailed.exit_status, 0) << unfailed.err;
    unsigned long total = 0;
    std::ifstream(count_file) >> total;
    std::remove(count_file.c_str());
    ASSERT_GT(total, 0u) << "the allocator was not preloaded";
    const auto unfailed_lines = lines_of(unfailed.out);
    ASSERT_EQ(unfailed_lines.size(), 4u) << unfailed.out;
    const auto unfailed_reply = opened_reply(unfailed_lines[3]);
    ASSERT_TRUE(unfailed_reply) << unfailed_lines[3];
    const auto signed_challenge = json_member(unfailed_lines[3], "signedChallenge");
    ASSERT_TRUE(signed_challenge) << unfailed_lines[3];

    // The reply's seal and everything after it.
    constexpr unsigned long WINDOW = 40;
    options.env["ALLOCATION_COUNT_FILE"] = std::nullopt;
    unsigned long succeeded = 0;
    unsigned long encoding_failed = 0;
    unsigned long recovery_failed = 0;
    for (unsigned long n = total; n > 0 && n + WINDOW > total; --n) {
        options.env["FAILING_ALLOCATION"] = std::to_string(n);
        const ProcessResult run = run_bridge("", options);
        const std::string what = "allocation " + std::to_string(n) + " of " + std::to_string(total);
        const auto lines = lines_of(run.out);
        if (run.err == "[vornalt-bridge] self-test OK (mock backend, 4/4 responses ok)\n") {
            ++succeeded;
            EXPECT_EQ(run.exit_status, 0) << what;
            ASSERT_EQ(lines.size(), 4u) << what << ": " << run.out;
            for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[i], unfailed_lines[i]) << what;
            EXPECT_TRUE(lines[3].starts_with(R"({"id":"t4","ok":true,"signedChallenge":")" +
                                             *signed_challenge + R"(","enc":")"))
                << what << ": " << lines[3];
            EXPECT_EQ(opened_reply(lines[3]), unfailed_reply) << what;
            continue;
        }
        EXPECT_EQ(run.exit_status, 1) << what << ": " << run.err;
        if (run.err == "[vornalt-bridge] self-test: a response could not be encoded\n") {
            ++encoding_failed;
            EXPECT_EQ(run.out, "") << what;
            continue;
        }
        // The recovery answered the failure itself.
        ++recovery_failed;
        EXPECT_EQ(run.err, "[vornalt-bridge] self-test FAILED\n") << what;
        ASSERT_EQ(lines.size(), 4u) << what << ": " << run.out;
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[i], unfailed_lines[i]) << what;
        EXPECT_TRUE(lines[3].starts_with(R"({"id":"t4","ok":false,"error":")"))
            << what << ": " << lines[3];
    }
    EXPECT_GT(encoding_failed, 0u) << "none of the last " << WINDOW << " was the encoding's";
    EXPECT_GT(recovery_failed, 0u) << "none of the last " << WINDOW << " was the recovery's";
    EXPECT_GT(succeeded, 0u) << "no run of the sweep succeeded";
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
