// The real bridge, started as the browser starts it, with the fake module as its
// middleware: requests answered from the card, and the module released after each.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/bridge_process.hpp"
#include "support/fake_pkcs11_fixture.hpp"
#include "support/temporary_directory.hpp"

namespace vornalt::test {
namespace {

TEST(Pkcs11MiddlewareProcess, AnswersFromTheCardAndReleasesTheModuleEachTime) {
    FakeModule fake(
        "slot 1 empty Empty Reader\n"
        "slot 2 token Card Reader\n"
        "object class=private_key label=Authentication key_type=number:3\n"
        "rv C_Login 0xA0\n");
    const std::string input = frame(R"({"id":"s1","type":"status"})") +
                              frame(R"({"id":"c1","type":"signChallenge","challenge":")" +
                                    std::string(64, 'a') + R"("})");
    ProcessOptions options;
    options.env["VORNALT_BRIDGE_MOCK"] = std::nullopt;
    const ProcessResult result = run_bridge(input, options);
    ASSERT_EQ(result.exit_status, 0) << result.err;

    const auto responses = split_frames(result.out);
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(
        responses[0],
        R"({"id":"s1","ok":true,"bridgeVersion":"0.1.7","middleware":"beid","readers":["Empty Reader","Card Reader"],)"
        R"("cardPresent":true})");
    EXPECT_EQ(
        responses[1],
        R"({"id":"c1","ok":false,"error":"PIN authentication failed: Function::Login: PKCS11 )"
        R"(error: The specified PIN is incorrect, i.e., does not match the PIN stored on the )"
        R"(token.  More generally-- when authentication to the token involves something other )"
        R"(than a PIN-- the attempt to authenticate the user has failed.","code":"pin-incorrect"})");

    // Loaded, initialised and finalised once per request; no logout after the failed login.
    const auto functions = fake.functions();
    EXPECT_EQ(std::count(functions.begin(), functions.end(), "C_Initialize"), 2);
    EXPECT_EQ(std::count(functions.begin(), functions.end(), "C_Finalize"), 2);
    EXPECT_EQ(functions.back(), "C_Finalize");
    EXPECT_EQ(std::count(functions.begin(), functions.end(), "C_Logout"), 0);
    EXPECT_EQ(std::count(functions.begin(), functions.end(), "C_OpenSession"),
              std::count(functions.begin(), functions.end(), "C_CloseSession"));
}

// A card object too large for the browser: the answer says so, keeps its id, and the next
// request is served.
TEST(Pkcs11MiddlewareProcess, BundleTooLargeForOneFrameBecomesAnError) {
    constexpr std::size_t OBJECT_BYTES = 900000;  // 1.2 MB once in base64
    FakeModule fake(
        "slot 1 token Reader\n"
        "object class=certificate label=Authentication value=text:auth\n"
        "object class=data label=DATA_FILE value=hex:" +
        std::string(2 * OBJECT_BYTES, '0') + "\n");
    ProcessOptions options;
    options.env["VORNALT_BRIDGE_MOCK"] = std::nullopt;
    const ProcessResult result = run_bridge(
        frame(R"({"id":"big","type":"readBundle"})") + frame(R"({"id":"next","type":"status"})"),
        options);
    EXPECT_EQ(result.err, "");
    const auto frames = split_frames(result.out);
    ASSERT_EQ(frames.size(), 2u);
    const std::size_t answer_size =
        std::string(
            R"({"id":"big","ok":true,"dataObjects":{"DATA_FILE":""},"certChain":["YXV0aA=="]})")
            .size() +
        OBJECT_BYTES / 3 * 4;
    EXPECT_EQ(frames[0], R"({"id":"big","ok":false,"error":"the answer exceeds the )"
                         "browser's 1 MiB message limit (" +
                             std::to_string(answer_size) + R"J( bytes)","code":"internal"})J");
    EXPECT_TRUE(frames[1].starts_with(R"({"id":"next","ok":true,)")) << frames[1];
}

// VORNALT_BEID_LIB holding a bare file name: the file in the working directory, the one
// found there, is the one loaded, not a library of that name on the loader's search path.
TEST(Pkcs11MiddlewareProcess, BareLibraryNameLoadsTheFileInTheWorkingDirectory) {
    namespace fs = std::filesystem;
    constexpr std::string_view NAME = "libvornalt-beid-test.so";
    FakeModule fake("slot 1 token Reader In The Working Directory\n");
    TemporaryDirectory working("vornalt-bare-name-cwd");
    TemporaryDirectory search_path("vornalt-bare-name-path");
    fs::copy_file(FAKE_PKCS11_NO_ENTRY_PATH, search_path.path() / NAME);

    ProcessOptions options;
    options.env["VORNALT_BRIDGE_MOCK"] = std::nullopt;
    options.env["VORNALT_BEID_LIB"] = std::string(NAME);
    options.env["LD_LIBRARY_PATH"] = search_path.path().string();
    options.working_directory = working.path().string();
    const std::string input = frame(R"({"id":"b","type":"status"})");

    fs::copy_file(FAKE_PKCS11_PATH, working.path() / NAME);
    const ProcessResult loaded = run_bridge(input, options);
    EXPECT_EQ(split_frames(loaded.out),
              std::vector<std::string>{R"({"id":"b","ok":true,"bridgeVersion":"0.1.7",)"
                                       R"("middleware":"beid","readers":["Reader In The )"
                                       R"(Working Directory"],"cardPresent":true})"});

    // The message names the library as it was given.
    fs::remove(working.path() / NAME);
    std::ofstream(working.path() / NAME) << "not a library\n";
    const ProcessResult refused = run_bridge(input, options);
    const auto frames = split_frames(refused.out);
    ASSERT_EQ(frames.size(), 1u) << refused.err;
    EXPECT_TRUE(frames[0].starts_with(R"({"id":"b","ok":false,"error":"failed to load )" +
                                      std::string(NAME) + ": libloading error ("))
        << frames[0];
    EXPECT_TRUE(frames[0].ends_with(R"(","code":"middleware-load"})")) << frames[0];
}

}  // namespace
}  // namespace vornalt::test
