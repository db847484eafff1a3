#include "main/dispatch.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "card/mock_card.hpp"
#include "support/recovery_requests.hpp"
#include "support/sealed_reply.hpp"

namespace vornalt {
namespace {

// The recovery's own result becomes the response: its members in the order the
// extension reads them, the sealed reply in base64, and failures as error responses.
TEST(DispatchRecovery, TurnsTheRecoveryResultIntoTheResponse) {
    const Request request = decode_request(test::valid_recovery_json(test::PHONE_KEY_22)).value();
    const MockCard card;
    const Response response = dispatch_request(
        "r", request.type, request, card,
        [](const std::string&, const std::string&) -> Result<bool> { return true; });
    const auto json = nlohmann::ordered_json::parse(encode_response(response).value());
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "ok", "signedChallenge", "enc", "ciphertext"}));
    // A missing member fails this test alone, not the whole binary.
    ASSERT_TRUE(response.signedChallenge && response.enc && response.ciphertext)
        << encode_response(response).value_or("");
    EXPECT_EQ(response.signedChallenge->size(), 64u);
    EXPECT_EQ(response.enc->size(), 44u);
    const std::string info = "vornalt::recovery::reply::v1" + std::string(16, '\x10');
    EXPECT_TRUE(
        test::open_sealed_reply(std::string(64, '2'), info, *response.enc, *response.ciphertext));

    const Response declined = dispatch_request(
        "r", request.type, request, card,
        [](const std::string&, const std::string&) -> Result<bool> { return false; });
    EXPECT_EQ(encode_response(declined).value(),
              R"({"id":"r","ok":false,"error":"the recovery was not confirmed",)"
              R"("code":"user-declined"})");
}

}  // namespace
}  // namespace vornalt
