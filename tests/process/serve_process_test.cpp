// The real binary on pipes, as a browser starts it: bytes in, bytes out.
#include <gtest/gtest.h>

#include "support/bridge_process.hpp"

namespace vornalt::test {
namespace {

ProcessOptions mock() {
    return ProcessOptions{{"--mock"}, {}};
}

std::string status_request(const std::string& id) {
    return R"({"id":")" + id + R"(","type":"status"})";
}

std::string status_answer(const std::string& id) {
    return R"({"id":")" + id +
           R"J(","ok":true,"bridgeVersion":"0.1.7","middleware":"mock","readers":["Mock eID Reader (VORNALT_BRIDGE_MOCK)"],"cardPresent":true})J";
}

std::string le32(std::uint32_t n) {
    return {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
            static_cast<char>(n >> 24)};
}

TEST(ServeProcess, StreamEndingsAndFailures) {
    struct Case {
        const char* name;
        std::string input;
        std::string err;
    };
    const Case cases[] = {
        {"empty input", "", ""},
        {"cut length prefix", std::string("\x05\x00", 2), ""},
        {"payload cut short", le32(10) + "abc",
         "[vornalt-bridge] read error: failed to fill whole buffer\n"},
        {"one over the limit", le32(1048577) + "{}",
         "[vornalt-bridge] read error: native-messaging frame too large: 1048577 bytes\n"},
        {"largest prefix", le32(0xFFFFFFFF),
         "[vornalt-bridge] read error: native-messaging frame too large: 4294967295 bytes\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = run_bridge(c.input, mock());
        EXPECT_EQ(result.out, "") << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
        EXPECT_EQ(result.exit_status, 0) << c.name;
    }
}

TEST(ServeProcess, AnswersEachFrameInOrderAndGoesOnAfterABadOne) {
    const std::string input = frame(status_request("a")) + frame("") + frame(status_request("b")) +
                              frame(status_request("c"));
    const ProcessResult result = run_bridge(input, mock());
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    const auto frames = split_frames(result.out);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0], status_answer("a"));
    EXPECT_EQ(
        frames[1],
        R"({"id":"","ok":false,"error":"invalid request JSON: EOF while parsing a value at line 1 column 0","code":"bad-json"})");
    EXPECT_EQ(frames[2], status_answer("b"));
    EXPECT_EQ(frames[3], status_answer("c"));
}

TEST(ServeProcess, PayloadOfExactlyTheLimitIsAnswered) {
    const std::string head = R"({"id":"big","type":"status","pad":")";
    const std::string payload = head + std::string(1048576 - head.size() - 2, 'x') + "\"}";
    ASSERT_EQ(payload.size(), 1048576u);
    const ProcessResult result = run_bridge(frame(payload) + frame(status_request("next")), mock());
    const auto frames = split_frames(result.out);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], status_answer("big"));
    EXPECT_EQ(frames[1], status_answer("next"));
}

TEST(ServeProcess, OversizedResponseIsDroppedAndEndsTheRun) {
    // An unknown type is echoed in the error message, so the answer outgrows the limit.
    const std::string head = R"({"id":"","type":")";
    const std::string payload = head + std::string(1048576 - head.size() - 2, 't') + "\"}";
    const ProcessResult result =
        run_bridge(frame(payload) + frame(status_request("never")), mock());
    EXPECT_EQ(result.out, "");
    const std::size_t type_size = 1048576 - head.size() - 2;
    const std::size_t response_size =
        std::string(R"({"id":"","ok":false,"error":"unknown request type ')").size() + type_size +
        std::string(R"('","code":"unknown-request"})").size();
    EXPECT_EQ(result.err, "[vornalt-bridge] write error: native-messaging response too large: " +
                              std::to_string(response_size) + " bytes\n");
    EXPECT_EQ(result.exit_status, 0);
}

TEST(ServeProcess, ReaderClosingStdoutEndsTheRunWithABrokenPipeLine) {
    ProcessOptions options = mock();
    options.close_stdout_early = true;
    const ProcessResult result = run_bridge(frame(status_request("a")), options);
    EXPECT_EQ(result.err, "[vornalt-bridge] write error: Broken pipe (os error 32)\n");
    EXPECT_EQ(result.exit_status, 0);
}

TEST(ServeProcess, VersionSwitchesWinAndNearMissesAreIgnored) {
    const std::vector<std::string> version_args[] = {
        {"--version"}, {"-V"}, {"x", "--self-test", "-V"}, {"--self-test", "--version", "--mock"}};
    for (const auto& args : version_args) {
        const ProcessResult result = run_bridge(frame(status_request("a")), {args, {}});
        EXPECT_EQ(result.out, "vornalt-bridge 0.1.7\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_status, 0);
    }
    // Neither of these is "--mock", so the middleware backend (not installed here) answers.
    for (const std::string near_miss : {"--Mock", "--mock=1", "-v", "--versions"}) {
        ProcessOptions options{
            {near_miss},
            {{"VORNALT_BRIDGE_MOCK", std::nullopt}, {"VORNALT_BEID_LIB", std::nullopt}}};
        const auto frames = split_frames(run_bridge(frame(status_request("n")), options).out);
        ASSERT_EQ(frames.size(), 1u) << near_miss;
        EXPECT_NE(frames[0].find(R"("code":"no-middleware")"), std::string::npos) << near_miss;
    }
}

TEST(ServeProcess, MockEnvironmentVariableMustBeExactlyOne) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"1", true},   {"true", false}, {"yes", false},       {"0", false},
        {" 1", false}, {"", false},     {std::nullopt, false}};
    for (const auto& [value, mock_expected] : cases) {
        ProcessOptions options{
            {}, {{"VORNALT_BRIDGE_MOCK", value}, {"VORNALT_BEID_LIB", std::nullopt}}};
        const auto frames = split_frames(run_bridge(frame(status_request("e")), options).out);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0] == status_answer("e"), mock_expected) << value.value_or("(unset)");
    }
    ProcessOptions switch_wins{{"--mock"}, {{"VORNALT_BRIDGE_MOCK", "0"}}};
    EXPECT_EQ(split_frames(run_bridge(frame(status_request("s")), switch_wins).out),
              std::vector<std::string>{status_answer("s")});
}

}  // namespace
}  // namespace vornalt::test
