// The recovery ceremony in middleware mode: a SoftHSM2 token behind the PIN-pad
// stand-in, and a stand-in zenity on PATH that records how it was asked and answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/bridge_process.hpp"
#include "support/dialog_stand_in.hpp"
#include "support/fake_pkcs11_fixture.hpp"
#include "support/recovery_requests.hpp"
#include "support/sealed_reply.hpp"
#include "support/signature_check.hpp"
#include "support/softhsm_tokens.hpp"

namespace vornalt::test {
namespace {

// The phone's key: private 0x22 repeated, public as below.
const std::string PHONE_PRIVATE_KEY_HEX = [] {
    std::string hex;
    for (int i = 0; i < 32; ++i) hex += "22";
    return hex;
}();
const std::string REQUEST = valid_recovery_json(PHONE_KEY_22);
// sha256 over the challenge layout of the fields above (computed with Python's hashlib).
const std::string EXPECTED_CHALLENGE =
    "4a19ce887a94c3ab49bdd13e96ea073d648de64830b3da3e51cb25568f247f75";
// The first 10 bytes of sha256("vornalt::recovery::pairing-fp::v1" || key || eph || session).
const std::string EXPECTED_PAIRING_CODE = "7B1F-1DAE-51BD-7694-F03F";

std::string serve_one(const std::string& request, Environment env,
                      bool child_signal_ignored = false) {
    ProcessOptions options;
    options.env = std::move(env);
    options.child_signal_ignored = child_signal_ignored;
    const ProcessResult result = run_bridge(frame(request), options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    const auto frames = split_frames(result.out);
    return frames.size() == 1 ? frames[0] : "(" + std::to_string(frames.size()) + " frames)";
}

class RealTokenRecovery : public testing::TestWithParam<std::string> {};

TEST_P(RealTokenRecovery, ConfirmedCeremonySealsTheCardsSignatureAndEvidence) {
    const SoftHsmToken& token = SoftHsmTokens::shared().token(GetParam());
    DialogStandIn dialog(0);
    Environment env = pinpad_environment(token, std::string(SoftHsmTokens::user_pin));
    dialog.add_to(env);
    const std::string response = serve_one(REQUEST, env);

    const auto json = nlohmann::ordered_json::parse(response, nullptr, false);
    ASSERT_TRUE(json.is_object()) << response;
    ASSERT_EQ(json.value("ok", false), true) << response;
    EXPECT_EQ(json["signedChallenge"], EXPECTED_CHALLENGE);

    EXPECT_EQ(dialog.title(), "Vornalt: Start recovery");
    EXPECT_EQ(dialog.body(),
              "Start recovering Vornalt identity did:vornalt:01010101010101010101010101010101 to "
              "your new phone.\n\nPairing code: " +
                  EXPECTED_PAIRING_CODE +
                  "\n\nOnly continue if your phone shows exactly this code. Your eID card will "
                  "sign this, and then ask for your PIN.\n\nAsked by https://app." SERVICE_DOMAIN);

    const auto plaintext = open_sealed_reply(
        PHONE_PRIVATE_KEY_HEX, "vornalt::recovery::reply::v1" + std::string(16, '\x10'),
        json["enc"].get<std::string>(), json["ciphertext"].get<std::string>());
    ASSERT_TRUE(plaintext);
    const auto reply = nlohmann::ordered_json::parse(*plaintext);
    EXPECT_EQ(reply["signedChallenge"], EXPECTED_CHALLENGE);
    std::vector<std::string> chain;
    for (const std::string& der : token.certificates) chain.push_back(base64(der));
    EXPECT_EQ(reply["certChain"], chain);
    EXPECT_EQ(reply["evidence"]["identity"], base64(token.data.at("DATA_FILE")));
    EXPECT_EQ(reply["evidence"]["identitySig"], base64(token.data.at("SIGN_DATA_FILE")));
    EXPECT_EQ(reply["evidence"]["rrnCert"], base64(token.data.at("CERT_RN_FILE")));
    EXPECT_EQ(reply["evidence"]["photo"], base64(token.data.at("PHOTO_FILE")));

    const char* digest = GetParam() == "ec384" ? "SHA384" : "SHA256";
    EXPECT_EQ(verify_with_certificate(token.certificates[0], digest, *from_hex(EXPECTED_CHALLENGE),
                                      base64_decode(reply["signature"].get<std::string>())),
              "");
}

INSTANTIATE_TEST_SUITE_P(SoftHsm, RealTokenRecovery, testing::Values("ec256", "ec384", "rsa2048"),
                         [](const auto& info) { return info.param; });

TEST(RealTokenRecovery, WrongPinAfterConfirmingIsAPinOutcome) {
    const SoftHsmToken& token = SoftHsmTokens::shared().token("ec256");
    DialogStandIn dialog(0);
    Environment env = pinpad_environment(token, std::string("999999"));
    dialog.add_to(env);
    const auto json = nlohmann::json::parse(serve_one(REQUEST, env));
    EXPECT_EQ(json["code"], "pin-incorrect");
    EXPECT_TRUE(dialog.shown());
}

// A launcher that ignores SIGCHLD passes that on to the bridge; the dialog's answer
// must still be collected, so a confirmed dialog is a confirmation.
TEST(RealTokenRecovery, ConfirmedWhenStartedWithChildSignalIgnored) {
    const SoftHsmToken& token = SoftHsmTokens::shared().token("ec256");
    DialogStandIn dialog(0);
    Environment env = pinpad_environment(token, std::string(SoftHsmTokens::user_pin));
    dialog.add_to(env);
    const auto json = nlohmann::json::parse(serve_one(REQUEST, env, true));
    EXPECT_EQ(json.value("ok", false), true) << json.dump();
    EXPECT_EQ(json.value("signedChallenge", ""), EXPECTED_CHALLENGE);
    EXPECT_TRUE(dialog.shown());
}

// Declining is checked against the fake module's call log: the card is never opened.
TEST(MiddlewareRecovery, DecliningNeverTouchesTheCard) {
    FakeModule fake("slot 1 token Reader One\n");
    DialogStandIn dialog(1);
    const std::string response = serve_one(REQUEST, dialog.environment());
    EXPECT_EQ(
        response,
        R"({"id":"r","ok":false,"error":"the recovery was not confirmed","code":"user-declined"})");
    EXPECT_TRUE(dialog.shown());
    EXPECT_FALSE(fake.called("C_OpenSession"));
    EXPECT_FALSE(fake.called("C_Login"));
    EXPECT_TRUE(fake.released_cleanly());
}

// Without a display zenity could show nothing: the user is not told they declined.
TEST(MiddlewareRecovery, WithoutADisplayNoDialogIsStartedAndTheCardIsLeftAlone) {
    FakeModule fake("slot 1 token Reader One\n");
    DialogStandIn dialog(1);
    Environment env = dialog.environment();
    env["DISPLAY"] = std::nullopt;
    env["WAYLAND_DISPLAY"] = std::nullopt;
    EXPECT_EQ(
        serve_one(REQUEST, env),
        R"j({"id":"r","ok":false,"error":"could not show the confirmation: no graphical )j"
        R"j(display (neither DISPLAY nor WAYLAND_DISPLAY is set)","code":"no-confirm-dialog"})j");
    EXPECT_FALSE(dialog.shown());
    EXPECT_FALSE(fake.called("C_OpenSession"));
}

TEST(MiddlewareRecovery, BadOriginIsRefusedBeforeTheDialog) {
    FakeModule fake("slot 1 token Reader One\n");
    DialogStandIn dialog(0);
    std::string request = REQUEST;
    request.replace(request.find("https://app."), 12, "https://evil");
    EXPECT_EQ(serve_one(request, dialog.environment()),
              R"({"id":"r","ok":false,"error":"recovery is only available on )" SERVICE_DOMAIN
              R"(","code":"origin-not-allowed"})");
    EXPECT_FALSE(dialog.shown());
    EXPECT_FALSE(fake.called("C_OpenSession"));
}

}  // namespace
}  // namespace vornalt::test
