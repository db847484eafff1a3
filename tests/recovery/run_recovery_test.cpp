#include "recovery/run_recovery.hpp"

#include <gtest/gtest.h>

#include "card/encoding.hpp"
#include "card/mock_card.hpp"
#include "support/locale_variables.hpp"
#include "support/recovery_requests.hpp"
#include "support/sealed_reply.hpp"

namespace vornalt {
namespace {

const std::string RECIPIENT_PRIVATE_KEY(32 * 2, '2');  // 0x22 repeated
const std::string REPLY_INFO = "vornalt::recovery::reply::v1" + std::string(16, '\x10');

// Op 2, sealed to the key whose private half is 0x22 repeated.
RecoveryFields recovery_request() {
    return test::valid_recovery_request(test::PHONE_KEY_22, 2);
}

// A mock card whose evidence can be bent, and that counts what it was asked.
class BentCard final : public Card {
public:
    std::function<void(CardEvidence&)> bend = [](CardEvidence&) {};
    mutable int evidence_calls = 0;

    CardStatus describe() const override { return inner_.describe(); }
    Result<CardIdentity> read_identity() const override { return inner_.read_identity(); }
    Result<CardBundle> read_bundle() const override { return inner_.read_bundle(); }
    Result<SignatureResult> sign_challenge(std::string_view c,
                                           const std::optional<std::string>& o) const override {
        return inner_.sign_challenge(c, o);
    }
    Result<CardEvidence> read_evidence(std::string_view c,
                                       const std::optional<std::string>& o) const override {
        ++evidence_calls;
        auto evidence = inner_.read_evidence(c, o);
        if (evidence) bend(*evidence);
        return evidence;
    }

private:
    MockCard inner_;
};

ConfirmFn answer(Result<bool> result,
                 std::vector<std::pair<std::string, std::string>>* shown = nullptr) {
    return [result, shown](const std::string& title, const std::string& body) {
        if (shown) shown->emplace_back(title, body);
        return result;
    };
}

TEST(RunRecovery, SealsTheReplyForThePhoneOnly) {
    const test::LocaleVariables english;
    BentCard card;
    std::vector<std::pair<std::string, std::string>> shown;
    const auto reply = run_recovery(recovery_request(), card, answer(true, &shown));
    ASSERT_TRUE(reply) << reply.error().message;
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Vornalt: Complete recovery");
    EXPECT_EQ(card.evidence_calls, 1);

    const std::string enc = encode_base64(reply->sealed.enc);
    const std::string ciphertext = encode_base64(reply->sealed.ciphertext);
    const auto plaintext =
        test::open_sealed_reply(RECIPIENT_PRIVATE_KEY, REPLY_INFO, enc, ciphertext);
    ASSERT_TRUE(plaintext);
    const auto signed_result =
        MockCard{}.sign_challenge(reply->signedChallenge, std::nullopt).value();
    std::vector<std::uint8_t> signature_bytes;
    for (std::size_t i = 0; i < signed_result.signature.size(); i += 2) {
        signature_bytes.push_back(static_cast<std::uint8_t>(
            std::stoi(signed_result.signature.substr(i, 2), nullptr, 16)));
    }
    EXPECT_EQ(
        *plaintext,
        R"({"signature":")" + encode_base64(signature_bytes) +
            R"(","alg":"mock","signedChallenge":")" + reply->signedChallenge +
            R"(","certChain":["TU9DSw=="],"evidence":{"identity":"TU9DS19EQVRBX0ZJTEU=","identitySig":"TU9DS19TSUdOX0RBVEFfRklMRQ==","rrnCert":"TU9DS19DRVJUX1JOX0ZJTEU=","photo":"TU9DS19QSE9UT19GSUxF"}})");

    const std::string other_info = "vornalt::recovery::reply::v1" + std::string(16, '\x11');
    EXPECT_FALSE(test::open_sealed_reply(RECIPIENT_PRIVATE_KEY, other_info, enc, ciphertext));
}

TEST(RunRecovery, RefusalsBeforeAndAfterTheCard) {
    struct Case {
        const char* name;
        ConfirmFn confirm;
        std::function<void(CardEvidence&)> bend;
        BridgeError expected;
        int card_calls;
    };
    const Case cases[] = {
        {"declined", answer(false), {}, {"user-declined", "the recovery was not confirmed"}, 0},
        {"dialog failed",
         answer(std::unexpected(
             BridgeError{"no-confirm-dialog", "could not show the confirmation: x"})),
         {},
         {"no-confirm-dialog", "could not show the confirmation: x"},
         0},
        {"challenge in upper case",
         answer(true),
         [](CardEvidence& e) {
             for (char& c : e.signed_.signedChallenge) c = static_cast<char>(std::toupper(c));
         },
         {"internal", "the signed challenge is not the one the bridge built"},
         1},
        {"odd signature",
         answer(true),
         [](CardEvidence& e) { e.signed_.signature += "0"; },
         {"internal", "the card's signature is not hex"},
         1},
        {"non-hex signature",
         answer(true),
         [](CardEvidence& e) { e.signed_.signature[7] = 'g'; },
         {"internal", "the card's signature is not hex"},
         1},
    };
    for (const Case& c : cases) {
        BentCard card;
        if (c.bend) card.bend = c.bend;
        const auto reply = run_recovery(recovery_request(), card, c.confirm);
        ASSERT_FALSE(reply) << c.name;
        EXPECT_EQ(reply.error(), c.expected) << c.name;
        EXPECT_EQ(card.evidence_calls, c.card_calls) << c.name;
    }
}

TEST(RunRecovery, AcceptsUpperCaseAndEmptySignatures) {
    for (auto bend : {+[](CardEvidence& e) {
                          for (char& c : e.signed_.signature)
                              c = static_cast<char>(std::toupper(c));
                      },
                      +[](CardEvidence& e) { e.signed_.signature.clear(); }}) {
        BentCard card;
        card.bend = bend;
        EXPECT_TRUE(run_recovery(recovery_request(), card, answer(true)));
    }
}

TEST(RunRecovery, ValidationFailureShowsNothing) {
    RecoveryFields request = recovery_request();
    request.challenge = "";
    BentCard card;
    std::vector<std::pair<std::string, std::string>> shown;
    const auto reply = run_recovery(request, card, answer(true, &shown));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, "bad-request");
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(card.evidence_calls, 0);
}

}  // namespace
}  // namespace vornalt
