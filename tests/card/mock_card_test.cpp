#include "card/mock_card.hpp"

#include <gtest/gtest.h>

#include "card/encoding.hpp"

namespace vornalt {
namespace {

TEST(MockCard, SignatureOfTheAllZeroChallengeCountsUpFromZero) {
    std::string expected;
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t byte = static_cast<std::uint8_t>(i);
        expected += to_hex(std::span(&byte, 1));
    }
    auto result = MockCard{}.sign_challenge(std::string(64, '0'), std::nullopt);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->signature, expected);
    EXPECT_EQ(result->signedChallenge, std::string(64, '0'));
    EXPECT_EQ(result->alg, "mock");
    EXPECT_EQ(result->certChain, std::vector<std::string>{"TU9DSw=="});
}

TEST(MockCard, SignatureKnownAnswerAndOriginHasNoEffect) {
    const std::string challenge =
        "0x00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
    auto plain = MockCard{}.sign_challenge(challenge, std::nullopt);
    auto with_origin = MockCard{}.sign_challenge(challenge, "https://elsewhere.example");
    ASSERT_TRUE(plain && with_origin);
    EXPECT_EQ(plain->signature.size(), 512u);
    EXPECT_EQ(plain->signature.substr(0, 64),
              "00102030405060708090a0b0c0d0e0f010003020504070609080b0a0d0c0f0e0");
    EXPECT_EQ(plain->signature.substr(480), "f0e0d0c0b0a090807060504030201000");
    EXPECT_EQ(plain->signedChallenge,
              "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    EXPECT_EQ(plain->signature, with_origin->signature);
}

TEST(MockCard, EvidenceCarriesTheFourFilesAndFailsLikeSigning) {
    auto evidence = MockCard{}.read_evidence(std::string(64, 'a'), std::nullopt);
    ASSERT_TRUE(evidence);
    const auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
    EXPECT_EQ(text(evidence->data_file), "MOCK_DATA_FILE");
    EXPECT_EQ(text(evidence->sign_data_file), "MOCK_SIGN_DATA_FILE");
    EXPECT_EQ(text(evidence->cert_rn_file), "MOCK_CERT_RN_FILE");
    EXPECT_EQ(text(evidence->photo_file), "MOCK_PHOTO_FILE");
    EXPECT_EQ(evidence->signed_.signature,
              MockCard{}.sign_challenge(std::string(64, 'a'), std::nullopt)->signature);

    auto refused = MockCard{}.read_evidence("nope", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "bad-challenge");
}

}  // namespace
}  // namespace vornalt
