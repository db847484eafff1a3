#include "recovery/run_recovery.hpp"

#include <nlohmann/json.hpp>

#include "card/encoding.hpp"
#include "card/error_codes.hpp"
#include "crypto/libcrypto.hpp"
#include "platform/user_language.hpp"
#include "recovery/confirmation_texts.hpp"
#include "recovery/recovery_request.hpp"
#include "recovery/wiped_text.hpp"

namespace vornalt {

namespace {

constexpr std::string_view REPLY_LABEL = "vornalt::recovery::reply::v1";

// Either case is accepted; the card's own text is not ours to normalise.
Result<std::vector<std::uint8_t>> decode_signature_hex(std::string_view text) {
    std::vector<std::uint8_t> bytes(text.size() / 2);
    if (text.size() % 2 != 0 || !decode_hex_into(text, bytes)) {
        return fail(code::internal, "the card's signature is not hex");
    }
    return bytes;
}

// The reply's JSON document: its keys in the order the phone expects, its texts wiped
// when freed, the serialised form included.
using ReplyJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, WipedText>;

// The sealed plaintext: the card's evidence in the clear, so it is wiped once sealed.
Result<WipedText> reply_json(const CardEvidence& evidence, std::span<const std::uint8_t> signature,
                             const std::string& challenge_hex) {
    try {
        ReplyJson reply;
        reply["signature"] = encode_base64(signature);
        reply["alg"] = evidence.signed_.alg;
        reply["signedChallenge"] = challenge_hex;
        reply["certChain"] = evidence.signed_.certChain;
        ReplyJson& files = reply["evidence"];
        files["identity"] = encode_base64(evidence.data_file);
        files["identitySig"] = encode_base64(evidence.sign_data_file);
        files["rrnCert"] = encode_base64(evidence.cert_rn_file);
        files["photo"] = encode_base64(evidence.photo_file);
        return reply.dump();
    } catch (const nlohmann::json::exception& failure) {
        return fail(code::internal, std::string("could not encode the reply: ") + failure.what());
    }
}

}  // namespace

Result<RecoveryReply> run_recovery(const RecoveryFields& request, const Card& card,
                                   const ConfirmFn& confirm) {
    auto validated = validate_recovery_request(request);
    if (!validated) return std::unexpected(validated.error());
    const RecoveryRequest& r = *validated;

    // The trial seal of the validation has loaded libcrypto already.
    const auto libcrypto = crypto::libcrypto();
    if (!libcrypto) return fail(code::internal, libcrypto.error());

    // The desktop's language is read now, as the dialog is about to be shown.
    const auto texts = confirmation_texts(r, did_text(r.did), pairing_code(**libcrypto, r),
                                          platform::user_language().language);
    auto confirmed = confirm(texts.title, texts.body);
    if (!confirmed) return std::unexpected(confirmed.error());
    if (!*confirmed) return fail(code::user_declined, "the recovery was not confirmed");

    std::string challenge_hex = to_hex(recovery_challenge(**libcrypto, r));
    auto evidence = card.read_evidence(challenge_hex, request.origin);
    if (!evidence) return std::unexpected(evidence.error());
    if (evidence->signed_.signedChallenge != challenge_hex) {
        return fail(code::internal, "the signed challenge is not the one the bridge built");
    }
    auto signature = decode_signature_hex(evidence->signed_.signature);
    if (!signature) return std::unexpected(signature.error());
    auto plaintext = reply_json(*evidence, *signature, challenge_hex);
    if (!plaintext) return std::unexpected(plaintext.error());

    std::vector<std::uint8_t> info(REPLY_LABEL.begin(), REPLY_LABEL.end());
    info.insert(info.end(), r.pairingSessionId.begin(), r.pairingSessionId.end());
    auto sealed = seal_to_phone(r.ephX25519Pub, info, as_bytes(*plaintext));
    if (!sealed) return std::unexpected(sealed.error());
    return RecoveryReply{std::move(challenge_hex), std::move(*sealed)};
}

}  // namespace vornalt
