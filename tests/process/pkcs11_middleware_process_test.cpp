// The real bridge, started as the browser starts it, with the fake module as its
// middleware: requests answered from the card, and the module released after each.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/bridge_process.hpp"
#include "support/fake_pkcs11_fixture.hpp"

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

}  // namespace
}  // namespace vornalt::test
