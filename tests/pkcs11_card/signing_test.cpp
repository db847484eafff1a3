#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "card/encoding.hpp"
#include "card/error_codes.hpp"
#include "pkcs11_card/pkcs11_card.hpp"
#include "support/fake_pkcs11_fixture.hpp"
#include "support/return_value_texts.hpp"

namespace vornalt {
namespace {

using test::call_failed_text;
using test::FakeModule;
using test::LoggedCall;
using test::run_on_card;

constexpr std::string_view CHALLENGE =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr std::string_view P256_PARAMS = "hex:06082a8648ce3d030107";
constexpr std::string_view P384_PARAMS = "hex:06052b81040022";
const std::string RAW_P256_SIGNATURE = "hex:" + std::string(64, '7') + std::string(64, '1');
const std::string RAW_P256_AS_DER =
    "3044"
    "0220" +
    std::string(64, '7') + "0220" + std::string(64, '1');

// A card with a reader, a certificate chain and the given Authentication key line.
std::string card_with_key(std::string_view key_attributes, std::string_view extra = "") {
    return "slot 1 token Reader\n"
           "object class=certificate label=Authentication value=text:auth\n"
           "object class=certificate label=Root value=text:root\n"
           "object class=private_key label=Authentication " +
           std::string(key_attributes) + "\n" + std::string(extra);
}

std::string ec_card(std::string_view params = P256_PARAMS, std::string_view extra = "") {
    return card_with_key("key_type=number:3 ec_params=" + std::string(params),
                         "sign " + RAW_P256_SIGNATURE + "\n" + std::string(extra));
}

std::string rsa_card(std::string_view extra = "") {
    return card_with_key("key_type=number:0", "sign hex:5a5a5a\n" + std::string(extra));
}

Result<SignatureResult> sign_with(const FakeModule& fake, std::string_view challenge = CHALLENGE) {
    return run_on_card(fake, [&](const Pkcs11Card& card) {
        return card.sign_challenge(challenge, std::string("https://example.test"));
    });
}

std::string digest_hex(const EVP_MD* algorithm, std::string_view challenge_hex) {
    const auto challenge = parse_challenge(challenge_hex).value();
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(challenge.data(), challenge.size(), digest, &length, algorithm, nullptr);
    return to_hex({digest, length});
}

std::string b64(std::string_view text) {
    return encode_base64(as_bytes(text));
}

// The calls that carry the signing, in order: what was signed and how.
std::vector<std::string> signing_calls(const FakeModule& fake) {
    std::vector<std::string> calls;
    for (const LoggedCall& call : fake.calls()) {
        if (call.function == "C_SignInit") {
            calls.push_back("SignInit mechanism=" + call.args.at("mechanism"));
        } else if (call.function == "C_Sign") {
            calls.push_back("Sign " + call.args.at("data") + " output=" + call.args.at("output"));
        }
    }
    return calls;
}

TEST(SignChallenge, EllipticCurveKeySignsTheDigestAndAnswersInDer) {
    FakeModule fake(ec_card());
    const auto signed_challenge =
        sign_with(fake, "  0x00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff\n");
    ASSERT_TRUE(signed_challenge) << signed_challenge.error().message;
    EXPECT_EQ(signed_challenge->signature, RAW_P256_AS_DER);
    EXPECT_EQ(signed_challenge->signedChallenge, CHALLENGE);
    EXPECT_EQ(signed_challenge->alg, "ecdsa-sha256");
    EXPECT_EQ(signed_challenge->certChain, (std::vector<std::string>{b64("auth"), b64("root")}));

    const std::string digest = "hex:" + digest_hex(EVP_sha256(), CHALLENGE);
    EXPECT_EQ(signing_calls(fake), (std::vector<std::string>{"SignInit mechanism=4161",
                                                             "Sign " + digest + " output=null",
                                                             "Sign " + digest + " output=set"}));
    const auto login = fake.calls_of("C_Login");
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0].args.at("user"), "1");
    EXPECT_EQ(login[0].args.at("pin"), "null");
    EXPECT_EQ(login[0].args.at("pin_length"), "0");
    const auto key_search = fake.calls_of("C_FindObjectsInit").at(0);
    EXPECT_EQ(key_search.args.at("class"), "3");
    EXPECT_EQ(key_search.args.at("label"), "Authentication");

    // Logout comes after the chain is read, and is the last thing before the session closes.
    const auto functions = fake.functions();
    ASSERT_GE(functions.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(functions.end() - 3, functions.end()),
              (std::vector<std::string>{"C_Logout", "C_CloseSession", "C_Finalize"}));
    EXPECT_EQ(fake.calls_of("C_OpenSession").size(), 1u);
    EXPECT_TRUE(fake.released_cleanly());
}

TEST(SignChallenge, CurveParametersPickTheDigest) {
    struct Case {
        std::string name;
        std::string key;
        std::string alg;
        const EVP_MD* digest;
    };
    const std::vector<Case> cases = {
        {"P-384", "key_type=number:3 ec_params=" + std::string(P384_PARAMS), "ecdsa-sha384",
         EVP_sha384()},
        {"P-384 identifier inside other bytes",
         "key_type=number:3 ec_params=hex:3009"
         "06052b81040022",
         "ecdsa-sha384", EVP_sha384()},
        {"P-256", "key_type=number:3 ec_params=" + std::string(P256_PARAMS), "ecdsa-sha256",
         EVP_sha256()},
        {"unreadable parameters", "key_type=number:3 ec_params=unreadable", "ecdsa-sha256",
         EVP_sha256()},
        {"no parameters", "key_type=number:3", "ecdsa-sha256", EVP_sha256()},
        {"truncated identifier", "key_type=number:3 ec_params=hex:06052b810400", "ecdsa-sha256",
         EVP_sha256()},
    };
    for (const Case& c : cases) {
        FakeModule fake(card_with_key(c.key, "sign " + RAW_P256_SIGNATURE + "\n"));
        const auto signed_challenge = sign_with(fake);
        ASSERT_TRUE(signed_challenge) << c.name << ": " << signed_challenge.error().message;
        EXPECT_EQ(signed_challenge->alg, c.alg) << c.name;
        EXPECT_EQ(signing_calls(fake).at(1),
                  "Sign hex:" + digest_hex(c.digest, CHALLENGE) + " output=null")
            << c.name;
        EXPECT_TRUE(fake.released_cleanly()) << c.name;
    }
}

TEST(SignChallenge, RsaKeyIsSignedByTheCardOverTheChallenge) {
    struct Case {
        std::string name;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"RSA key type", "key_type=number:0"},
        {"unreadable key type", "key_type=unreadable ec_params=" + std::string(P384_PARAMS)},
        {"no key type", ""},
        {"key type of the wrong size", "key_type=hex:03"},
    };
    for (const Case& c : cases) {
        FakeModule fake(card_with_key(c.key, "sign hex:5a5a5a\n"));
        const auto signed_challenge = sign_with(fake);
        ASSERT_TRUE(signed_challenge) << c.name << ": " << signed_challenge.error().message;
        EXPECT_EQ(signed_challenge->alg, "sha256-rsa-pkcs1v15") << c.name;
        EXPECT_EQ(signed_challenge->signature, "5a5a5a") << c.name;
        EXPECT_EQ(signing_calls(fake),
                  (std::vector<std::string>{"SignInit mechanism=64",
                                            "Sign hex:" + std::string(CHALLENGE) + " output=null",
                                            "Sign hex:" + std::string(CHALLENGE) + " output=set"}))
            << c.name;
        EXPECT_TRUE(fake.called("C_Logout")) << c.name;
    }
}

TEST(SignChallenge, RsaFallsBackToPaddingTheDigestInfo) {
    const std::string digest_info =
        "hex:3031300d060960864801650304020105000420" + digest_hex(EVP_sha256(), CHALLENGE);
    for (const std::string rejection : {"rv C_SignInit#1 0x70\n", "rv C_Sign#1 0x6\n"}) {
        FakeModule fake(rsa_card(rejection));
        const auto signed_challenge = sign_with(fake);
        ASSERT_TRUE(signed_challenge) << rejection << signed_challenge.error().message;
        EXPECT_EQ(signed_challenge->alg, "sha256-rsa-pkcs1v15");
        EXPECT_EQ(signed_challenge->signature, "5a5a5a");
        const auto calls = signing_calls(fake);
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
                  (std::vector<std::string>{"SignInit mechanism=1",
                                            "Sign " + digest_info + " output=null",
                                            "Sign " + digest_info + " output=set"}))
            << rejection;
        EXPECT_TRUE(fake.called("C_Logout"));
        EXPECT_TRUE(fake.released_cleanly());
    }
}

TEST(SignChallenge, FailuresAfterLoginAreReportedWithoutLogout) {
    struct Case {
        std::string name;
        std::string scenario;
        BridgeError expected;
    };
    const std::vector<Case> cases = {
        {"key search fails",
         ec_card(P256_PARAMS, "rv C_FindObjects#1 0x30\n"),
         {code::key, "find_objects: " + call_failed_text("FindObjects", "CKR_DEVICE_ERROR")}},
        {"key search never ends",
         ec_card(P256_PARAMS, "endless_find\n"),
         {code::key, "find_objects: " + call_failed_text("FindObjects", "CKR_GENERAL_ERROR")}},
        {"key search cannot start",
         ec_card(P256_PARAMS, "null C_FindObjectsInit\n"),
         {code::key, "find_objects: Calling a NULL function pointer"}},
        {"no key",
         "slot 1 token Reader\nobject class=certificate label=Authentication value=text:auth\n"
         "object class=private_key label=Signature key_type=number:3\n",
         {code::key_not_found, "Authentication private key not found on the card"}},
        {"card refuses ECDSA",
         ec_card(P256_PARAMS, "rv C_Sign#2 0x6\n"),
         {code::sign, "C_Sign (ECDSA) failed: " + call_failed_text("Sign", "CKR_FUNCTION_FAILED")}},
        {"ECDSA cannot start",
         ec_card(P256_PARAMS, "rv C_SignInit 0x70\n"),
         {code::sign,
          "C_Sign (ECDSA) failed: " + call_failed_text("SignInit", "CKR_MECHANISM_INVALID")}},
        {"impossible signature length",
         ec_card(P256_PARAMS, "absurd C_Sign#1\n"),
         {code::sign, "C_Sign (ECDSA) failed: " + call_failed_text("Sign", "CKR_GENERAL_ERROR")}},
        {"ECDSA signature of odd length",
         ec_card(P256_PARAMS, "sign hex:" + std::string(130, '7') + "\n"),
         {code::sign, "C_Sign (ECDSA) failed: the card's signature has an odd length (65 bytes)"}},
        {"no C_Sign",
         ec_card(P256_PARAMS, "null C_Sign\n"),
         {code::sign, "C_Sign (ECDSA) failed: Calling a NULL function pointer"}},
        {"both RSA ways fail",
         rsa_card("rv C_SignInit#1 0x70\nrv C_Sign#1 0x6\n"),
         {code::sign,
          "C_Sign failed (SHA256-RSA: " + call_failed_text("SignInit", "CKR_MECHANISM_INVALID") +
              "; raw-RSA fallback: " + call_failed_text("Sign", "CKR_FUNCTION_FAILED") + ")"}},
        {"no certificate after a good signature",
         "slot 1 token Reader\n"
         "object class=private_key label=Authentication key_type=number:0\nsign hex:5a\n",
         {code::cert_not_found, "Authentication certificate not found on the card"}},
    };
    for (const Case& c : cases) {
        FakeModule fake(c.scenario);
        const auto signed_challenge = sign_with(fake);
        ASSERT_FALSE(signed_challenge) << c.name;
        EXPECT_EQ(signed_challenge.error(), c.expected) << c.name;
        EXPECT_TRUE(fake.called("C_Login")) << c.name;
        EXPECT_FALSE(fake.called("C_Logout")) << c.name;
        EXPECT_TRUE(fake.released_cleanly()) << c.name;
    }
}

// The second C_Sign always gets a buffer, so a length of 0 cannot turn it into another
// length query; what comes back empty or longer than first reported is no signature.
TEST(SignChallenge, EmptyOrOverReportedSignatureIsAFailedSigning) {
    const std::string general_error = call_failed_text("Sign", "CKR_GENERAL_ERROR");
    const std::string rsa_both_empty = "C_Sign failed (SHA256-RSA: " + general_error +
                                       "; raw-RSA fallback: " + general_error + ")";
    struct Case {
        std::string name;
        std::string scenario;
        std::string message;
        std::size_t sign_calls;
    };
    const std::vector<Case> cases = {
        {"empty ECDSA signature", ec_card(P256_PARAMS, "sign hex:\n"),
         "C_Sign (ECDSA) failed: " + general_error, 3},
        {"ECDSA length grows on the second call", ec_card(P256_PARAMS, "sign_reports 65\n"),
         "C_Sign (ECDSA) failed: " + general_error, 3},
        {"empty RSA signature both ways", rsa_card("sign hex:\n"), rsa_both_empty, 6},
        {"RSA length grows both ways", rsa_card("sign_reports 4\n"), rsa_both_empty, 6},
    };
    for (const Case& c : cases) {
        FakeModule fake(c.scenario);
        const auto signed_challenge = sign_with(fake);
        ASSERT_FALSE(signed_challenge) << c.name;
        EXPECT_EQ(signed_challenge.error(), (BridgeError{code::sign, c.message})) << c.name;
        const auto calls = signing_calls(fake);
        ASSERT_EQ(calls.size(), c.sign_calls) << c.name;
        for (std::size_t i = 2; i < calls.size(); i += 3) {
            EXPECT_TRUE(calls[i].ends_with("output=set")) << c.name << ": " << calls[i];
        }
        EXPECT_FALSE(fake.called("C_Logout")) << c.name;
        EXPECT_TRUE(fake.released_cleanly()) << c.name;
    }
}

// A shorter second report is the signature's real length: the buffer is cut to it.
TEST(SignChallenge, ShorterSecondReportCutsTheSignature) {
    FakeModule fake(rsa_card("sign_reports 2\n"));
    const auto signed_challenge = sign_with(fake);
    ASSERT_TRUE(signed_challenge) << signed_challenge.error().message;
    EXPECT_EQ(signed_challenge->signature, "5a5a");
}

TEST(SignChallenge, LoginFailuresBecomePinOutcomes) {
    struct Case {
        std::string return_value;
        std::string name;
        std::string_view code;
    };
    const std::vector<Case> cases = {
        {"0x1", "CKR_CANCEL", code::pin_cancelled},
        {"0x50", "CKR_FUNCTION_CANCELED", code::pin_cancelled},
        {"0x51", "CKR_FUNCTION_NOT_PARALLEL", code::pin_cancelled},
        {"0xA0", "CKR_PIN_INCORRECT", code::pin_incorrect},
        {"0xA4", "CKR_PIN_LOCKED", code::pin_blocked},
        {"0x1A1", "CKR_MUTEX_NOT_LOCKED", code::pin_blocked},
        {"0x100", "CKR_USER_ALREADY_LOGGED_IN", code::pin_failed},
        {"0x200", "CKR_FUNCTION_REJECTED", code::pin_failed},
        {"0x30", "CKR_DEVICE_ERROR", code::pin_failed},
    };
    for (const Case& c : cases) {
        FakeModule fake(ec_card(P256_PARAMS, "rv C_Login " + c.return_value + "\n"));
        const auto signed_challenge = sign_with(fake);
        ASSERT_FALSE(signed_challenge) << c.name;
        EXPECT_EQ(signed_challenge.error(),
                  (BridgeError{c.code,
                               "PIN authentication failed: " + call_failed_text("Login", c.name)}))
            << c.name;
        EXPECT_FALSE(fake.called("C_Logout")) << c.name;
        EXPECT_FALSE(fake.called("C_FindObjectsInit")) << c.name;
        EXPECT_TRUE(fake.released_cleanly()) << c.name;
    }
}

TEST(SignChallenge, MissingLoginEntryIsAPinFailure) {
    FakeModule fake(ec_card(P256_PARAMS, "null C_Login\n"));
    const auto signed_challenge = sign_with(fake);
    ASSERT_FALSE(signed_challenge);
    EXPECT_EQ(signed_challenge.error(),
              (BridgeError{code::pin_failed,
                           "PIN authentication failed: Calling a NULL function pointer"}));
    EXPECT_TRUE(fake.released_cleanly());
}

TEST(SignChallenge, LogoutTroubleLeavesTheSignatureStanding) {
    for (const std::string scenario : {"rv C_Logout 0x6\n", "null C_Logout\n"}) {
        FakeModule fake(ec_card(P256_PARAMS, scenario));
        const auto signed_challenge = sign_with(fake);
        ASSERT_TRUE(signed_challenge) << scenario << signed_challenge.error().message;
        EXPECT_EQ(signed_challenge->signature, RAW_P256_AS_DER);
        EXPECT_TRUE(fake.released_cleanly()) << scenario;
    }
}

TEST(SignChallenge, MalformedChallengeIsRefusedBeforeTheCardIsTouched) {
    FakeModule fake("");  // no reader at all
    const auto signed_challenge = sign_with(fake, "0X" + std::string(CHALLENGE));
    ASSERT_FALSE(signed_challenge);
    EXPECT_EQ(signed_challenge.error(),
              (BridgeError{code::bad_challenge, "challenge must be 32 bytes (64 hex chars)"}));
    EXPECT_FALSE(fake.called("C_GetSlotList"));
    EXPECT_TRUE(fake.released_cleanly());
}

}  // namespace
}  // namespace vornalt
