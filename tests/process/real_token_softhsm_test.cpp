// The bridge in middleware mode against SoftHSM2 tokens that carry an eID card's
// objects: every answer is compared byte for byte with what was put on the token,
// and every signature is checked with OpenSSL against the Authentication certificate.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/bridge_process.hpp"
#include "support/signature_check.hpp"
#include "support/softhsm_tokens.hpp"

namespace vornalt::test {
namespace {

const std::string LOGIN_FAILED = "PIN authentication failed: Function::Login: PKCS11 error: ";

// Sends the requests to one bridge process, one frame each, and returns the answers.
std::vector<std::string> ask(const std::vector<std::string>& requests, const Environment& env) {
    std::string input;
    for (const std::string& request : requests) input += frame(request);
    ProcessOptions options;
    options.env = env;
    const ProcessResult result = run_bridge(input, options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    std::vector<std::string> responses = split_frames(result.out);
    EXPECT_EQ(responses.size(), requests.size()) << "stdout: " << result.out;
    responses.resize(requests.size());
    return responses;
}

// A JSON array of texts that need no escaping (base64, slot descriptions).
std::string json_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (const std::string& item : items) {
        EXPECT_EQ(item.find_first_of("\"\\"), std::string::npos) << item;
        out += (out.size() > 1 ? ",\"" : "\"") + item + "\"";
    }
    return out + "]";
}

std::string base64_chain(const SoftHsmToken& token) {
    std::vector<std::string> chain;
    for (const std::string& der : token.certificates) chain.push_back(base64(der));
    return json_list(chain);
}

std::string error_response(const std::string& id, const std::string& code,
                           const std::string& message) {
    return R"({"id":")" + id + R"(","ok":false,"error":")" + message + R"(","code":")" + code +
           R"("})";
}

class RealToken : public testing::TestWithParam<std::string> {
protected:
    const SoftHsmToken& card() const { return SoftHsmTokens::shared().token(GetParam()); }
};

TEST_P(RealToken, StatusIdentityAndBundleAreTheTokenObjects) {
    const SoftHsmToken& token = card();
    const auto responses =
        ask({R"({"id":"s","type":"status"})", R"({"id":"i","type":"readIdentity"})",
             R"({"id":"b","type":"readBundle"})"},
            softhsm_environment(token));

    // SoftHSM names its slots itself and always adds a free, uninitialised one.
    EXPECT_EQ(responses[0], R"({"id":"s","ok":true,"bridgeVersion":"0.1.7","middleware":"beid",)"
                            R"("readers":)" +
                                json_list(token.slots) + R"(,"cardPresent":true})");
    // "Photo" is the first photo label; PHOTO_FILE holds different bytes.
    const std::string photo = base64(token.data.at("Photo"));
    EXPECT_EQ(responses[1], R"({"id":"i","ok":true,"identity":{},"photoB64":")" + photo + "\"}");

    std::string objects = "{";
    for (const auto& [label, value] : token.data) {  // std::map: ascending byte order
        objects += (objects.size() > 1 ? ",\"" : "\"") + label + "\":\"" + base64(value) + "\"";
    }
    objects += "}";
    EXPECT_EQ(responses[2], R"({"id":"b","ok":true,"photoB64":")" + photo + R"(","dataObjects":)" +
                                objects + R"(,"certChain":)" + base64_chain(token) + "}");
}

struct KeyScheme {
    std::string kind;
    std::string alg;
    const char* digest;
};

const KeyScheme& scheme_of(const std::string& kind) {
    static const std::vector<KeyScheme> schemes = {
        {"ec256", "ecdsa-sha256", "SHA256"},
        {"ec384", "ecdsa-sha384", "SHA384"},
        {"rsa2048", "sha256-rsa-pkcs1v15", "SHA256"},
    };
    for (const KeyScheme& scheme : schemes) {
        if (scheme.kind == kind) return scheme;
    }
    throw std::invalid_argument(kind);
}

TEST_P(RealToken, SignatureVerifiesWithTheAuthenticationCertificate) {
    const SoftHsmToken& token = card();
    const KeyScheme& scheme = scheme_of(token.kind);
    const std::string challenge =
        "00ff7f80a5c3e1d2b4968778695a4b3c2d1e0f1102ee33dd44cc55bb66aa7799";
    const std::string shouted =
        "0x00FF7F80A5C3E1D2B4968778695A4B3C2D1E0F1102EE33DD44CC55BB66AA7799";
    const std::vector<std::string> challenges = {challenge, shouted};

    std::vector<std::string> requests;
    for (const std::string& text : challenges) {
        requests.push_back(R"({"id":"c","type":"signChallenge","challenge":")" + text + "\"}");
    }
    const auto responses =
        ask(requests, pinpad_environment(token, std::string(SoftHsmTokens::user_pin)));

    const std::string signed_bytes = *from_hex(challenge);
    for (std::size_t i = 0; i < responses.size(); ++i) {
        SCOPED_TRACE("challenge " + challenges[i]);
        const auto json = nlohmann::json::parse(responses[i], nullptr, false);
        ASSERT_TRUE(json.is_object() && json.contains("signature")) << responses[i];
        const std::string signature = json["signature"].get<std::string>();
        EXPECT_EQ(responses[i], R"({"id":"c","ok":true,"signature":")" + signature +
                                    R"(","signedChallenge":")" + challenge + R"(","alg":")" +
                                    scheme.alg + R"(","certChain":)" + base64_chain(token) + "}");
        EXPECT_EQ(signature.find_first_not_of("0123456789abcdef"), std::string::npos);
        const auto signature_bytes = from_hex(signature);
        ASSERT_TRUE(signature_bytes.has_value()) << signature;
        EXPECT_EQ(verify_with_certificate(token.certificates[0], scheme.digest, signed_bytes,
                                          *signature_bytes),
                  "");
    }
}

INSTANTIATE_TEST_SUITE_P(SoftHsm, RealToken, testing::Values("ec256", "ec384", "rsa2048"),
                         [](const auto& info) { return info.param; });

// What the user does at the PIN prompt, and what the real module answers.
TEST(RealTokenPin, LoginFailuresAreClassifiedFromTheModulesOwnAnswers) {
    const SoftHsmToken& token = SoftHsmTokens::shared().token("ec256");
    const std::string sign_request =
        R"({"id":"p","type":"signChallenge","challenge":")" + std::string(64, 'a') + "\"}";
    struct Case {
        std::string what;
        Environment env;
        std::string code;
        std::string description;
    };
    const std::vector<Case> cases = {
        {"wrong PIN typed", pinpad_environment(token, "0000"), "pin-incorrect",
         "The specified PIN is incorrect, i.e., does not match the PIN stored on the token.  "
         "More generally-- when authentication to the token involves something other than a "
         "PIN-- the attempt to authenticate the user has failed."},
        {"PIN dialog cancelled", pinpad_environment(token, std::nullopt), "pin-cancelled",
         "The function was canceled in mid-execution.  This happens to a cryptographic function "
         "if the function makes a CKN_SURRENDER application callback which returns CKR_CANCEL "
         "(see CKR_CANCEL). It also happens to a function that performs PIN entry through a "
         "protected path. The method used to cancel a protected path PIN entry operation is "
         "device dependent."},
        // SoftHSM has no PIN pad and refuses a login without a PIN.
        {"no PIN pad", softhsm_environment(token), "pin-failed",
         "This is a rather generic error code which indicates that the arguments supplied to "
         "the Cryptoki function were in some way not appropriate."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ask({sign_request}, c.env)[0],
                  error_response("p", c.code, LOGIN_FAILED + c.description));
    }
}

TEST(RealTokenUninitialised, EveryCardRequestIsTokenNotRecognized) {
    const SoftHsmToken& store = SoftHsmTokens::shared().uninitialised();
    ASSERT_EQ(store.slots.size(), 1u);
    const auto responses =
        ask({R"({"id":"s","type":"status"})", R"({"id":"i","type":"readIdentity"})",
             R"({"id":"b","type":"readBundle"})",
             R"({"id":"c","type":"signChallenge","challenge":")" + std::string(64, '0') + "\"}"},
            softhsm_environment(store));

    // SoftHSM reports its free slot as holding a token, one it cannot open a session on.
    EXPECT_EQ(responses[0], R"({"id":"s","ok":true,"bridgeVersion":"0.1.7","middleware":"beid",)"
                            R"("readers":)" +
                                json_list(store.slots) + R"(,"cardPresent":true})");
    const std::string head = R"(","ok":false,"error":"the eID middleware does not recognize the )"
                             R"(card on any interface ()" +
                             store.slots[0] +
                             ": Function::OpenSession: PKCS11 error: The Cryptoki library "
                             "and/or slot does not recognize the token in the slot.). Usual "
                             "causes: the Belgian eID software is older than the card \u2014 "
                             "update it from ";
    const std::string tail =
        " \u2014 or the card is inserted wrong / not a Belgian eID. Check "
        R"(the card opens in the eID Viewer first.","code":"token-not-recognized"})";
    for (std::size_t i = 1; i < responses.size(); ++i) {
        const std::string& response = responses[i];
        const std::string prefix = "{\"id\":\"" + std::string(1, "sibc"[i]) + head;
        ASSERT_TRUE(response.starts_with(prefix) && response.ends_with(tail)) << response;
        const std::string host =
            response.substr(prefix.size(), response.size() - prefix.size() - tail.size());
        EXPECT_FALSE(host.empty() || host.find_first_of(" \"") != std::string::npos) << host;
    }
}

}  // namespace
}  // namespace vornalt::test
