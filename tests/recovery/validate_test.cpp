/*
 * Checks that recovery requests are validated and decoded correctly and that the values derived
 * from them come out right. Each test starts from the shared valid request fixture and edits some
 * fields. It then compares the outcome of validate_recovery_request as one "code: message" string,
 * or compares the decoded bytes. Later tests feed the decoded request to pairing_code,
 * recovery_challenge and did_text and check known answers, including which input fields each
 * derived value depends on. The last tests build the confirmation dialog texts for each op and
 * check the character filter those texts must pass.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "card/encoding.hpp"
#include "recovery/confirm.hpp"
#include "recovery/confirmation_texts.hpp"
#include "recovery/hex_for_tests.hpp"
#include "recovery/origin.hpp"
#include "recovery/recovery_request.hpp"
#include "support/recovery_requests.hpp"

namespace vornalt {
namespace {

// Returns a fresh copy of the shared fixture, so edits in one case never leak into the next.
RecoveryFields valid_request() {
    return test::valid_recovery_request();
}

// Collapses the result into one string, "(valid)" or "code: message", so one comparison checks
// both the code and the text.
std::string message_of(const RecoveryFields& request) {
    auto result = validate_recovery_request(request);
    return result ? std::string("(valid)")
                  : std::string(result.error().code) + ": " + result.error().message;
}

TEST(ValidateRecovery, ReportsTheEarliestFailingCheck) {
    using Edit = void (*)(RecoveryFields&);
    // The order of the checks, as these cases show it, is: origin first; then any challenge, even
    // an empty one; op presence, then op range 1 to 5; then appAttestKeyId, did, key,
    // pairingSessionId, nonce, challengeBlockHash and ephX25519Pub. Where two fields are broken,
    // only the earlier check is reported. The last two keys are well-formed 64-digit hex, yet they
    // are still refused as unsealable.
    const std::pair<std::vector<Edit>, std::string> cases[] = {
        {{}, "(valid)"},
        {{[](RecoveryFields& r) { r.origin.reset(); }, [](RecoveryFields& r) { r.op.reset(); }},
         "origin-not-allowed: recovery is only available on " SERVICE_DOMAIN},
        {{[](RecoveryFields& r) {
             // Clearing every field shows that the origin is checked before any field's presence.
             r = RecoveryFields{};
             r.origin = "https://evil.example";
         }},
         "origin-not-allowed: recovery is only available on " SERVICE_DOMAIN},
        {{[](RecoveryFields& r) { r.challenge = ""; }, [](RecoveryFields& r) { r.op = 9; }},
         "bad-request: recoveryChallenge builds its own challenge; do not send one"},
        {{[](RecoveryFields& r) { r.op.reset(); },
          [](RecoveryFields& r) { r.appAttestKeyId.reset(); }},
         "bad-request: op is required"},
        {{[](RecoveryFields& r) { r.op = 0; }, [](RecoveryFields& r) { r.did.reset(); }},
         "bad-request: op must be 1 (initiate) to 5 (renewal)"},
        {{[](RecoveryFields& r) { r.op = 6; }},
         "bad-request: op must be 1 (initiate) to 5 (renewal)"},
        {{[](RecoveryFields& r) {
             // The comma operator resets several fields in one statement. All of them are missing,
             // yet appAttestKeyId is reported, so it is checked first among them.
             r.appAttestKeyId.reset(), r.did.reset(), r.key.reset(), r.pairingSessionId.reset();
             r.nonce.reset(), r.challengeBlockHash.reset(), r.ephX25519Pub.reset();
         }},
         "bad-request: appAttestKeyId is required"},
        {{[](RecoveryFields& r) { r.did = "zz"; }, [](RecoveryFields& r) { r.key.reset(); }},
         "bad-request: did must be lowercase hex (no 0x)"},
        {{[](RecoveryFields& r) { r.key = "03"; },
          [](RecoveryFields& r) { r.pairingSessionId = "x"; }},
         "bad-request: key must be 32 bytes (64 hex chars)"},
        {{[](RecoveryFields& r) { r.pairingSessionId.reset(); },
          [](RecoveryFields& r) { r.nonce.reset(); }},
         "bad-request: pairingSessionId is required"},
        {{[](RecoveryFields& r) { r.nonce = ""; },
          [](RecoveryFields& r) { r.ephX25519Pub = std::string(64, '0'); }},
         "bad-request: nonce must be 32 bytes (64 hex chars)"},
        {{[](RecoveryFields& r) { r.challengeBlockHash = std::string(64, 'C'); }},
         "bad-request: challengeBlockHash must be lowercase hex (no 0x)"},
        {{[](RecoveryFields& r) { r.ephX25519Pub = std::string(64, '0'); }},
         "bad-request: ephX25519Pub cannot be sealed to"},
        {{[](RecoveryFields& r) { r.ephX25519Pub = "01" + std::string(62, '0'); }},
         "bad-request: ephX25519Pub cannot be sealed to"},
    };
    // Every case starts from a fresh valid request and applies its edits in order.
    for (const auto& [edits, expected] : cases) {
        RecoveryFields request = valid_request();
        for (Edit edit : edits) edit(request);
        EXPECT_EQ(message_of(request), expected);
    }
}

// Bytes first, first + 1, ...: a field read from another's place, reversed, shifted or
// with a digit decoded wrongly comes out different.
std::vector<std::uint8_t> counting_bytes(std::uint8_t first, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    // The cast wraps past 0xff modulo 256. For example, first 0xf0 with size 16 gives f0, f1, ...,
    // ff.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

// Turns a fixed-size decoded array into a vector so it compares directly with counting_bytes
// output.
template <std::size_t N>
std::vector<std::uint8_t> vector_of(const std::array<std::uint8_t, N>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Every op from 1 to 5 is run with distinct bytes in each field. Each decoded field must equal
// exactly what was encoded.
TEST(ValidateRecovery, AValidRequestDecodesToExactlyItsBytes) {
    const auto did = counting_bytes(0x10, 16);
    const auto key = counting_bytes(0x20, 32);
    const auto app_attest_key_id = counting_bytes(0x40, 32);
    const auto pairing_session_id = counting_bytes(0xf0, 16);  // a..f digits, wrapping to 00
    const auto nonce = counting_bytes(0x60, 32);
    const auto block_hash = counting_bytes(0xa0, 32);
    const auto phone_key = test::from_hex(test::PHONE_KEY_22);
    for (const std::uint8_t op : {1, 2, 3, 4, 5}) {
        RecoveryFields fields = valid_request();
        fields.op = op;
        fields.did = test::hex_of(did);
        fields.key = test::hex_of(key);
        fields.appAttestKeyId = test::hex_of(app_attest_key_id);
        fields.pairingSessionId = test::hex_of(pairing_session_id);
        fields.nonce = test::hex_of(nonce);
        fields.challengeBlockHash = test::hex_of(block_hash);
        fields.ephX25519Pub = std::string(test::PHONE_KEY_22);
        fields.origin = "https://a." SERVICE_DOMAIN;

        const auto request = validate_recovery_request(fields);
        ASSERT_TRUE(request) << request.error().message;
        EXPECT_EQ(request->op, op);
        EXPECT_EQ(vector_of(request->did), did);
        EXPECT_EQ(vector_of(request->key), key);
        // appAttestKeyId decodes to a vector already, so it is compared without vector_of.
        EXPECT_EQ(request->appAttestKeyId, app_attest_key_id);
        EXPECT_EQ(vector_of(request->pairingSessionId), pairing_session_id);
        EXPECT_EQ(vector_of(request->nonce), nonce);
        EXPECT_EQ(vector_of(request->challengeBlockHash), block_hash);
        EXPECT_EQ(vector_of(request->ephX25519Pub), phone_key);
        // A subdomain origin is accepted and kept as the same text.
        EXPECT_EQ(request->origin, "https://a." SERVICE_DOMAIN);
    }
}

// Each of the seven fields gets the same eight bad values. Absent gives "is required". A 0x
// prefix, uppercase, a leading space or an odd length gives the hex message. An even but wrong
// length gives the size message. For did (16 bytes), good has 32 digits: 31 digits fail as hex, 30
// as size.
TEST(ValidateRecovery, EachHexFieldHasThreeFailures) {
    const std::pair<const char*, std::size_t> fields[] = {
        {"appAttestKeyId", 32},   {"did", 16},   {"key", 32},
        {"pairingSessionId", 16}, {"nonce", 32}, {"challengeBlockHash", 32},
        {"ephX25519Pub", 32}};
    for (const auto& [name, size] : fields) {
        const std::string good(2 * size, 'a');
        const std::string n = name;
        const std::string wrong_size = n + " must be " + std::to_string(size) + " bytes (" +
                                       std::to_string(2 * size) + " hex chars)";
        // The "0x" and leading-space variants keep the total length at 2*size, so only the
        // character check can reject them.
        const std::pair<std::optional<std::string>, std::string> cases[] = {
            {std::nullopt, n + " is required"},
            {"0x" + good.substr(2), n + " must be lowercase hex (no 0x)"},
            {std::string(2 * size, 'A'), n + " must be lowercase hex (no 0x)"},
            {" " + good.substr(1), n + " must be lowercase hex (no 0x)"},
            {good.substr(1), n + " must be lowercase hex (no 0x)"},
            {good.substr(2), wrong_size},
            {good + "aa", wrong_size},
            {"", wrong_size},
        };
        for (const auto& [value, message] : cases) {
            auto result = decode_hex_field(name, value, size);
            ASSERT_FALSE(result) << n << " " << value.value_or("(absent)");
            EXPECT_EQ(result.error(), (BridgeError{"bad-request", message}));
        }
        // All-'a' input of 2*size digits must decode to size bytes of 0xaa.
        EXPECT_EQ(decode_hex_field(name, good, size).value(),
                  std::vector<std::uint8_t>(size, 0xaa));
    }
}

// Expected values computed outside the program, with Python's hashlib over the
// documented byte layouts (see the comments for the inputs).
TEST(RecoveryDerivations, KnownAnswers) {
    auto r = validate_recovery_request(valid_request());
    ASSERT_TRUE(r);
    // sha256("vornalt::recovery::pairing-fp::v1" || key || ephX25519Pub || pairingSessionId)[0:10]
    EXPECT_EQ(pairing_code(**crypto::libcrypto(), *r), "E83F-B180-0B9A-AAE6-71F9");
    // did_text prefixes "did:vornalt:" to the 16 did bytes in lowercase hex; the fixture's did is
    // sixteen 0x01 bytes.
    EXPECT_EQ(did_text(r->did), "did:vornalt:01010101010101010101010101010101");
    // sha256("vornalt::recovery::challenge::v1" || op || did || key || 20000000 || appAttestKeyId
    //        || pairingSessionId || nonce || challengeBlockHash), 197 bytes
    auto challenge = recovery_challenge(**crypto::libcrypto(), *r);
    EXPECT_EQ(to_hex(challenge),
              "4a19ce887a94c3ab49bdd13e96ea073d648de64830b3da3e51cb25568f247f75");
    // Only op changes here, so a different digest shows that op enters the challenge.
    r->op = 5;
    EXPECT_EQ(to_hex(recovery_challenge(**crypto::libcrypto(), *r)),
              "cc988f99c49175356be27838e1652f735f5c8e7c2c4a8f930e3474b118bae601");
}

TEST(RecoveryDerivations, EachValueDependsOnlyOnItsOwnFields) {
    // Edits a fresh request, validates it (value() throws if the edit made it invalid), and
    // returns the pairing code and the challenge hex as a pair.
    const auto derive = [](void (*edit)(RecoveryFields&)) {
        RecoveryFields request = valid_request();
        edit(request);
        auto r = validate_recovery_request(request).value();
        return std::pair{pairing_code(**crypto::libcrypto(), r),
                         to_hex(recovery_challenge(**crypto::libcrypto(), r))};
    };
    const auto base = derive([](RecoveryFields&) {});
    const auto op = derive([](RecoveryFields& r) { r.op = 5; });
    const auto nonce = derive([](RecoveryFields& r) { r.nonce = std::string(64, '1'); });
    const auto origin = derive([](RecoveryFields& r) { r.origin = "https://" SERVICE_DOMAIN; });
    const auto eph = derive([](RecoveryFields& r) {
        r.ephX25519Pub = "4310ee97d88cc1f088a5576c77ab0cf5c3ac797f3d95139c6c84b5429c59662a";
    });
    const auto session =
        derive([](RecoveryFields& r) { r.pairingSessionId = std::string(32, '2'); });
    // The expected split matches the inputs listed in KnownAnswers. Op and nonce move only the
    // challenge. Origin moves neither. The ephemeral key moves only the pairing code. The session
    // id moves both.
    EXPECT_EQ(op.first, base.first);
    EXPECT_NE(op.second, base.second);
    EXPECT_EQ(nonce.first, base.first);
    EXPECT_NE(nonce.second, base.second);
    // Origin is compared as a whole pair, so neither derived value may change.
    EXPECT_EQ(origin, base);
    EXPECT_NE(eph.first, base.first);
    EXPECT_EQ(eph.second, base.second);
    EXPECT_NE(session.first, base.first);
    EXPECT_NE(session.second, base.second);
}

// Op runs from 1 to 5, so expected[op - 1] picks that op's row. Each body is that sentence, a full
// stop, the pairing code, the warning and the requester line. Both title and body must also pass
// the safety check.
TEST(ConfirmationTexts, TitleAndBodyPerOperation) {
    auto r = validate_recovery_request(valid_request()).value();
    const std::string did = did_text(r.did);
    const std::pair<std::string, std::string> expected[] = {
        {"Start recovery", "Start recovering Vornalt identity " + did + " to your new phone"},
        {"Complete recovery",
         "Complete the recovery of Vornalt identity " + did + " to your new phone"},
        {"Undo a recovery", "Take back Vornalt identity " + did + " with this phone"},
        {"Cancel a recovery",
         "Cancel the recovery of Vornalt identity " + did + " from this phone"},
        {"Renew recovery", "Renew the recovery of Vornalt identity " + did + " to your new phone"},
    };
    for (std::uint8_t op = 1; op <= 5; ++op) {
        r.op = op;
        const auto texts =
            confirmation_texts(r, did, "ABCD-EF01-2345-6789-ABCD", platform::Language::english);
        EXPECT_EQ(texts.title, "Vornalt: " + expected[op - 1].first);
        EXPECT_EQ(texts.body,
                  expected[op - 1].second +
                      ".\n\nPairing code: ABCD-EF01-2345-6789-ABCD\n\nOnly continue if your "
                      "phone shows exactly this code. Your eID card will sign this, and "
                      "then ask for your PIN.\n\nAsked by https://app." SERVICE_DOMAIN);
        EXPECT_TRUE(dialog_text_is_safe(texts.title));
        EXPECT_TRUE(dialog_text_is_safe(texts.body));
    }
}

TEST(ConfirmationTexts, SafetyCheckRefusesTheTenScriptCharacters) {
    for (char c : std::string("\"$&'<>\\`{}")) {
        EXPECT_FALSE(dialog_text_is_safe(std::string("a") + c + "b")) << c;
    }
    // Newline, tab, a two-byte UTF-8 é and the remaining punctuation must all pass.
    EXPECT_TRUE(
        dialog_text_is_safe("line\nbreak, caf\xC3\xA9, tab\t, 100% (ok) #1 @ ; | ~ ^ * ? ! = +"));
}

}  // namespace
}  // namespace vornalt
