// The real binary on pipes, as a browser starts it: bytes in, bytes out.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>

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

// Sent when an answer cannot be encoded.
constexpr std::string_view FALLBACK =
    R"({"id":"","ok":false,"code":"internal","error":"serialize failed"})";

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

// An answer that would outgrow one frame is made to fit, and the run goes on: the value
// the message repeats is cut, never inside a character or an escape, and marked; an
// answer that cannot be cut says that it is too large.
TEST(ServeProcess, AnswerTooLargeForOneFrameIsMadeToFit) {
    constexpr std::size_t LIMIT = 1048576;
    const std::string mark = "\xE2\x80\xA6";
    const std::string type_head = R"({"id":"t","type":")";
    std::string euros;
    for (int i = 0; i < 349500; ++i) euros += "\xE2\x82\xAC";
    struct Case {
        std::string name;
        std::string payload;
        std::string head;  // of the answer, up to the cut value
        std::string unit;  // what the kept value repeats
        std::string tail;  // of the answer, after the kept value
    };
    const std::vector<Case> cases = {
        // 300000 backslashes: escaped in the request, in the message, and in the answer.
        {"a quoted string escaped twice",
         R"({"id":"q","type":"status","op":")" + std::string(600000, '\\') + R"("})",
         R"({"id":"","ok":false,"error":"invalid request JSON: invalid type: string \")",
         std::string(4, '\\'),
         mark + R"(\", expected u8 at line 1 column 600033","code":"bad-json"})"},
        {"an unknown type of 1 MiB",
         type_head + std::string(LIMIT - type_head.size() - 2, 't') + "\"}",
         R"({"id":"t","ok":false,"error":"unknown request type ')", "t",
         mark + R"('","code":"unknown-request"})"},
        {"an unknown type of three-byte characters", type_head + euros + "\"}",
         R"({"id":"t","ok":false,"error":"unknown request type ')", "\xE2\x82\xAC",
         mark + R"('","code":"unknown-request"})"},
        {"an id too long for any answer",
         R"({"id":")" + std::string(LIMIT - 26, 'i') + R"(","type":"status"})",
         R"({"id":"","ok":false,"error":"the answer exceeds the browser's 1 MiB message limit ()",
         "",
         std::to_string(status_answer("").size() + LIMIT - 26) +
             R"J( bytes)","code":"internal"})J"},
    };
    for (const Case& c : cases) {
        ASSERT_LE(c.payload.size(), LIMIT) << c.name;
        const ProcessResult result =
            run_bridge(frame(c.payload) + frame(status_request("next")), mock());
        EXPECT_EQ(result.err, "") << c.name;
        EXPECT_EQ(result.exit_status, 0) << c.name;
        const auto frames = split_frames(result.out);
        ASSERT_EQ(frames.size(), 2u) << c.name;
        const std::string& answer = frames[0];
        ASSERT_LE(answer.size(), LIMIT) << c.name;
        ASSERT_TRUE(answer.starts_with(c.head)) << c.name << ": " << answer.substr(0, 200);
        ASSERT_TRUE(answer.ends_with(c.tail))
            << c.name << ": " << answer.substr(answer.size() - 200);
        if (!c.unit.empty()) {
            const std::string kept =
                answer.substr(c.head.size(), answer.size() - c.head.size() - c.tail.size());
            EXPECT_GT(answer.size() + 2 * c.unit.size(), LIMIT) << c.name << ": cut too short";
            std::string whole_units;
            while (whole_units.size() < kept.size()) whole_units += c.unit;
            EXPECT_EQ(kept, whole_units) << c.name;
        }
        EXPECT_EQ(frames[1], status_answer("next")) << c.name;
    }
}

// Each allocation of the serving failing in turn (support/failing_allocator.c), over two
// requests: the request it falls in is answered with the "out of memory" error (with its
// id once that is known) or, when the answer itself cannot be encoded, the fallback; or
// the run ends with the read error's one line. Every other request gets its normal
// answer, and nothing aborts.
TEST(ServeProcess, AnAllocationFailingWhileServingIsAnsweredOrReported) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator cannot be replaced by a preloaded one";
#endif
    const std::string count_file = ::testing::TempDir() + "vornalt-serve-allocation-count";
    ProcessOptions options = mock();
    options.env = {{"LD_PRELOAD", FAILING_ALLOCATOR_PATH}, {"ALLOCATION_COUNT_FILE", count_file}};
    const auto allocations = [&](const std::string& input) {
        run_bridge(input, options);
        unsigned long count = 0;
        std::ifstream(count_file) >> count;
        std::remove(count_file.c_str());
        return count;
    };
    const std::vector<std::string> ids = {"a", "b"};
    std::string input;
    for (const auto& id : ids) input += frame(status_request(id));
    const unsigned long start_up = allocations("");  // before the first request is read
    const unsigned long total = allocations(input);
    ASSERT_GT(total, start_up) << "the allocator was not preloaded";

    const auto out_of_memory = [](const std::string& id) {
        return R"({"id":")" + id + R"(","ok":false,"error":"out of memory","code":"internal"})";
    };
    enum Outcome { normal, out_of_memory_error, fallback, read_error };
    std::array<unsigned long, 4> seen{};
    options.env.erase("ALLOCATION_COUNT_FILE");
    for (unsigned long n = start_up + 1; n <= total; ++n) {
        options.env["FAILING_ALLOCATION"] = std::to_string(n);
        const ProcessResult run = run_bridge(input, options);
        const std::string what = "allocation " + std::to_string(n) + " of " + std::to_string(total);
        EXPECT_EQ(run.exit_status, 0) << what << ": " << run.err;
        const auto frames = split_frames(run.out);
        if (run.err == "[vornalt-bridge] read error: out of memory\n") {
            ++seen[read_error];
        } else {
            EXPECT_EQ(run.err, "") << what;
            EXPECT_EQ(frames.size(), ids.size()) << what;
        }
        ASSERT_LE(frames.size(), ids.size()) << what;
        unsigned long failed = 0;
        for (std::size_t k = 0; k < frames.size(); ++k) {
            const std::string& answer = frames[k];
            if (answer == status_answer(ids[k])) {
                ++seen[normal];
                continue;
            }
            ++failed;
            if (answer == out_of_memory(ids[k]) || answer == out_of_memory("")) {
                ++seen[out_of_memory_error];
            } else if (answer == FALLBACK) {
                ++seen[fallback];
            } else {
                ADD_FAILURE() << what << ": answer " << k << " is " << answer;
            }
        }
        // One failing allocation, one failure: an answer, or the run's end.
        EXPECT_EQ(failed + (run.err.empty() ? 0 : 1), 1u) << what << ": " << run.out << run.err;
    }
    EXPECT_GT(seen[normal], 0u) << "no request was answered normally";
    EXPECT_GT(seen[out_of_memory_error], 0u) << "no \"out of memory\" answer";
    EXPECT_GT(seen[fallback], 0u) << "no fallback answer";
    EXPECT_GT(seen[read_error], 0u) << "no read error";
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
