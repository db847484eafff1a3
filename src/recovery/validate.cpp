#include <algorithm>

#include "card/encoding.hpp"
#include "card/error_codes.hpp"
#include "recovery/origin.hpp"
#include "recovery/recovery_request.hpp"
#include "recovery/seal.hpp"

namespace vornalt {

Result<std::vector<std::uint8_t>> decode_hex_field(std::string_view name,
                                                   const std::optional<std::string>& value,
                                                   std::size_t size) {
    if (!value) return fail(code::bad_request, std::string(name) + " is required");
    const std::string& text = *value;
    const auto lowercase_hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    };
    if (text.size() % 2 != 0 || !std::ranges::all_of(text, lowercase_hex)) {
        return fail(code::bad_request, std::string(name) + " must be lowercase hex (no 0x)");
    }
    if (text.size() != 2 * size) {
        return fail(code::bad_request, std::string(name) + " must be " + std::to_string(size) +
                                           " bytes (" + std::to_string(2 * size) + " hex chars)");
    }
    std::vector<std::uint8_t> bytes(size);
    decode_hex_into(text, bytes);  // cannot fail: every digit was checked above
    return bytes;
}

namespace {

template <std::size_t N>
Result<void> decode_into(std::array<std::uint8_t, N>& target, std::string_view name,
                         const std::optional<std::string>& value) {
    auto bytes = decode_hex_field(name, value, N);
    if (!bytes) return std::unexpected(bytes.error());
    std::ranges::copy(*bytes, target.begin());
    return {};
}

}  // namespace

Result<RecoveryRequest> validate_recovery_request(const RecoveryFields& request) {
    if (auto allowed = check_origin(request.origin.value_or("")); !allowed) {
        return std::unexpected(allowed.error());
    }
    if (request.challenge) {
        return fail(code::bad_request,
                    "recoveryChallenge builds its own challenge; do not send one");
    }
    if (!request.op) return fail(code::bad_request, "op is required");
    if (*request.op < 1 || *request.op > 5) {
        return fail(code::bad_request, "op must be 1 (initiate) to 5 (renewal)");
    }

    RecoveryRequest r;
    r.op = *request.op;
    auto app_attest_key_id = decode_hex_field("appAttestKeyId", request.appAttestKeyId, 32);
    if (!app_attest_key_id) return std::unexpected(app_attest_key_id.error());
    r.appAttestKeyId = std::move(*app_attest_key_id);
    // Each decode runs only when the ones before it passed, so the first failure is reported.
    Result<void> fields = decode_into(r.did, "did", request.did);
    if (fields) fields = decode_into(r.key, "key", request.key);
    if (fields)
        fields = decode_into(r.pairingSessionId, "pairingSessionId", request.pairingSessionId);
    if (fields) fields = decode_into(r.nonce, "nonce", request.nonce);
    if (fields)
        fields =
            decode_into(r.challengeBlockHash, "challengeBlockHash", request.challengeBlockHash);
    if (fields) fields = decode_into(r.ephX25519Pub, "ephX25519Pub", request.ephX25519Pub);
    if (!fields) return std::unexpected(fields.error());

    // A key that cannot be sealed to is refused before the user is asked anything.
    if (auto trial = seal_to_phone(r.ephX25519Pub, {}, {}); !trial) {
        return std::unexpected(trial.error());
    }
    r.origin = *request.origin;
    return r;
}

}  // namespace vornalt
