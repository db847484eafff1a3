#include <gtest/gtest.h>

#include "card/error_codes.hpp"
#include "pkcs11_card/pkcs11_card.hpp"
#include "support/fake_pkcs11_fixture.hpp"
#include "support/return_value_texts.hpp"

namespace vornalt {
namespace {

using test::call_failed_text;
using test::FakeModule;
using test::run_on_card;

constexpr std::string_view CHALLENGE =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

constexpr std::string_view SIGNING_PARTS =
    "slot 1 token Reader\n"
    "object class=certificate label=Authentication value=text:auth\n"
    "object class=private_key label=Authentication key_type=number:0\n"
    "sign hex:5a5a\n";

constexpr std::string_view ALL_FILES =
    "object class=data label=DATA_FILE value=text:identity\n"
    "object class=data label=SIGN_DATA_FILE value=text:identity-signature\n"
    "object class=data label=CERT_RN_FILE value=text:rn-certificate\n"
    "object class=data label=PHOTO_FILE value=text:photo\n";

Result<CardEvidence> read_evidence_from(const FakeModule& fake,
                                        std::string_view challenge = CHALLENGE) {
    return run_on_card(
        fake, [&](const Pkcs11Card& card) { return card.read_evidence(challenge, std::nullopt); });
}

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

TEST(ReadEvidence, ReadsTheFourFilesThenSignsInTheSameSession) {
    FakeModule fake(std::string(SIGNING_PARTS) + std::string(ALL_FILES));
    const auto evidence = read_evidence_from(fake);
    ASSERT_TRUE(evidence) << evidence.error().message;
    EXPECT_EQ(evidence->data_file, bytes_of("identity"));
    EXPECT_EQ(evidence->sign_data_file, bytes_of("identity-signature"));
    EXPECT_EQ(evidence->cert_rn_file, bytes_of("rn-certificate"));
    EXPECT_EQ(evidence->photo_file, bytes_of("photo"));
    EXPECT_EQ(evidence->signed_.signature, "5a5a");
    EXPECT_EQ(evidence->signed_.signedChallenge, CHALLENGE);
    EXPECT_EQ(evidence->signed_.alg, "sha256-rsa-pkcs1v15");

    std::vector<std::string> searched;
    for (const auto& call : fake.calls_of("C_FindObjectsInit"))
        searched.push_back(call.args.at("label"));
    EXPECT_EQ(searched,
              (std::vector<std::string>{"DATA_FILE", "SIGN_DATA_FILE", "CERT_RN_FILE", "PHOTO_FILE",
                                        "Authentication", "Authentication", "CA", "Root"}));
    EXPECT_EQ(fake.calls_of("C_OpenSession").size(), 1u);
    EXPECT_TRUE(fake.called("C_Logout"));
    EXPECT_TRUE(fake.released_cleanly());
}

TEST(ReadEvidence, MissingFileStopsBeforeThePinIsAskedFor) {
    struct Case {
        std::string name;
        std::string scenario;
        BridgeError expected;
    };
    const std::string signing(SIGNING_PARTS);
    const std::vector<Case> cases = {
        {"no CERT_RN_FILE",
         signing + "object class=data label=DATA_FILE value=text:a\n"
                   "object class=data label=SIGN_DATA_FILE value=text:b\n"
                   "object class=data label=PHOTO_FILE value=text:d\n",
         {code::card_evidence_missing, "CERT_RN_FILE is not on the card"}},
        {"empty DATA_FILE",
         signing + "object class=data label=DATA_FILE value=hex:\n",
         {code::card_evidence_missing, "DATA_FILE is not on the card"}},
        {"unreadable SIGN_DATA_FILE",
         signing + "object class=data label=DATA_FILE value=text:a\n"
                   "object class=data label=SIGN_DATA_FILE value=unreadable\n",
         {code::card_evidence_missing, "SIGN_DATA_FILE is not on the card"}},
        {"search fails",
         signing + std::string(ALL_FILES) + "rv C_FindObjectsInit#2 0x30\n",
         {code::data, "find_objects: " + call_failed_text("FindObjectsInit", "CKR_DEVICE_ERROR")}},
        {"no card", "slot 1 empty Reader\n", {code::no_card, "no eID card in the reader"}},
    };
    for (const Case& c : cases) {
        FakeModule fake(c.scenario);
        const auto evidence = read_evidence_from(fake);
        ASSERT_FALSE(evidence) << c.name;
        EXPECT_EQ(evidence.error(), c.expected) << c.name;
        EXPECT_FALSE(fake.called("C_Login")) << c.name;
        EXPECT_TRUE(fake.released_cleanly()) << c.name;
    }
}

TEST(ReadEvidence, SigningFailureIsReturnedAsIs) {
    FakeModule fake(std::string(SIGNING_PARTS) + std::string(ALL_FILES) + "rv C_Login 0xA0\n");
    const auto evidence = read_evidence_from(fake);
    ASSERT_FALSE(evidence);
    EXPECT_EQ(evidence.error(), (BridgeError{code::pin_incorrect,
                                             "PIN authentication failed: " +
                                                 call_failed_text("Login", "CKR_PIN_INCORRECT")}));
    EXPECT_TRUE(fake.released_cleanly());
}

// Recovery seals what this returns: an empty signature must never get that far.
TEST(ReadEvidence, EmptySignatureIsNoEvidence) {
    FakeModule fake(std::string(SIGNING_PARTS) + std::string(ALL_FILES) + "sign hex:\n");
    const auto evidence = read_evidence_from(fake);
    ASSERT_FALSE(evidence);
    EXPECT_EQ(evidence.error().code, code::sign);
    EXPECT_TRUE(fake.released_cleanly());
}

TEST(ReadEvidence, MalformedChallengeIsRefusedBeforeTheCardIsTouched) {
    FakeModule fake("");
    const auto evidence = read_evidence_from(fake, CHALLENGE.substr(2));
    ASSERT_FALSE(evidence);
    EXPECT_EQ(evidence.error().code, code::bad_challenge);
    EXPECT_FALSE(fake.called("C_GetSlotList"));
}

}  // namespace
}  // namespace vornalt
