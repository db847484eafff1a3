// The program built with VORNALT_CARD_ORIGINS=service, started as a browser starts it,
// with the fake PKCS#11 module as its middleware: the card's requests from any page but
// the service's are turned away before the middleware is loaded; the service's are
// answered from the card.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/bridge_process.hpp"
#include "support/fake_pkcs11_fixture.hpp"

namespace vornalt::test {
namespace {

const std::string SERVICE_PAGE = "https://app." SERVICE_DOMAIN;
const std::string CHALLENGE(64, 'a');

// A card with a photo, a data object, a certificate chain and a P-256 key.
constexpr std::string_view CARD =
    "slot 1 token Card Reader\n"
    "object class=data label=DATA_FILE value=text:identity\n"
    "object class=data label=PHOTO_FILE value=hex:ffd8ff\n"
    "object class=certificate label=Authentication value=text:auth\n"
    "object class=certificate label=Root value=text:root\n"
    "object class=private_key label=Authentication key_type=number:3 "
    "ec_params=hex:06082a8648ce3d030107\n"
    "sign hex:7777777777777777777777777777777777777777777777777777777777777777"
    "1111111111111111111111111111111111111111111111111111111111111111\n";

// The card's requests, with the origin member when one is given.
std::string card_request(const std::string& id, const std::string& type,
                         const std::optional<std::string>& origin) {
    std::string json = R"({"id":")" + id + R"(","type":")" + type + '"';
    if (type == "signChallenge") json += R"(,"challenge":")" + CHALLENGE + '"';
    if (origin) json += R"(,"origin":")" + *origin + '"';
    return frame(json + "}");
}

ProcessResult run_program_with_the_fake(const std::string& program, const std::string& input) {
    ProcessOptions options;
    options.env["VORNALT_BRIDGE_MOCK"] = std::nullopt;
    return run_program(program, input, options);
}

const std::vector<std::optional<std::string>> OTHER_PAGES = {
    std::nullopt,
    "https://evil.example",
    "http://app." SERVICE_DOMAIN,
    "https://app." SERVICE_DOMAIN ".evil.example",
    "https://APP." SERVICE_DOMAIN,
};
const std::vector<std::string> CARD_TYPES = {"readIdentity", "readBundle", "signChallenge"};

TEST(ServiceOrigins, OtherPagesAreTurnedAwayBeforeTheMiddlewareIsLoaded) {
    FakeModule fake(CARD);
    std::string input;
    std::vector<std::string> expected;
    for (const auto& type : CARD_TYPES) {
        for (std::size_t k = 0; k < OTHER_PAGES.size(); ++k) {
            const std::string id = type + "-" + std::to_string(k);
            input += card_request(id, type, OTHER_PAGES[k]);
            expected.push_back(
                R"({"id":")" + id +
                R"(","ok":false,"error":"the eID card is only available on )" SERVICE_DOMAIN
                R"(","code":"origin-not-allowed"})");
        }
    }
    const ProcessResult result = run_program_with_the_fake(SERVICE_ORIGINS_BRIDGE_EXE, input);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(split_frames(result.out), expected);
    // Not even loaded: the module logs every call, C_GetFunctionList included.
    EXPECT_EQ(fake.functions(), std::vector<std::string>{});

    // The control: the program built for any page reads the card for the same requests.
    const ProcessResult any = run_program_with_the_fake(
        VORNALT_BRIDGE_EXE, card_request("any", "readIdentity", "https://evil.example"));
    EXPECT_TRUE(split_frames(any.out).at(0).starts_with(R"({"id":"any","ok":true,)")) << any.out;
    EXPECT_TRUE(fake.called("C_Initialize"));
}

TEST(ServiceOrigins, TheServicesPagesAreAnsweredFromTheCard) {
    FakeModule fake(CARD);
    const std::string input = card_request("i", "readIdentity", SERVICE_PAGE) +
                              card_request("b", "readBundle", SERVICE_PAGE + ":8443") +
                              card_request("c", "signChallenge", SERVICE_PAGE) +
                              frame(R"({"id":"s","type":"status"})");
    const ProcessResult result = run_program_with_the_fake(SERVICE_ORIGINS_BRIDGE_EXE, input);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    const std::vector<std::string> expected = {
        R"({"id":"i","ok":true,"identity":{},"photoB64":"/9j/"})",
        R"({"id":"b","ok":true,"photoB64":"/9j/","dataObjects":{"DATA_FILE":"aWRlbnRpdHk=","PHOTO_FILE":"/9j/"},"certChain":["YXV0aA==","cm9vdA=="]})",
        R"({"id":"c","ok":true,"signature":"30440220)" + std::string(64, '7') + "0220" +
            std::string(64, '1') + R"(","signedChallenge":")" + CHALLENGE +
            R"(","alg":"ecdsa-sha256","certChain":["YXV0aA==","cm9vdA=="]})",
        // status stays open to every page: it shows nothing of the card.
        R"({"id":"s","ok":true,"bridgeVersion":"0.1.7","middleware":"beid","readers":["Card Reader"],"cardPresent":true})",
    };
    EXPECT_EQ(split_frames(result.out), expected);
    // Loaded, initialised and finalised once per request, every session closed.
    const auto functions = fake.functions();
    EXPECT_EQ(std::count(functions.begin(), functions.end(), "C_Initialize"), 4);
    EXPECT_EQ(std::count(functions.begin(), functions.end(), "C_Finalize"), 4);
    EXPECT_EQ(std::count(functions.begin(), functions.end(), "C_OpenSession"),
              std::count(functions.begin(), functions.end(), "C_CloseSession"));
}

}  // namespace
}  // namespace vornalt::test
