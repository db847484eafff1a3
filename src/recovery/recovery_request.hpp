#pragma once
// A recovery request as it arrives and after validation, and the values derived
// from it that the phone computes too: the DID text, the pairing code and the challenge.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "card/bridge_error.hpp"
#include "crypto/libcrypto.hpp"

namespace vornalt {

// The members of a recoveryChallenge request as the page sent them, none checked yet.
struct RecoveryFields {
    std::optional<std::string> challenge;  // must be absent: the bridge builds its own
    std::optional<std::string> origin;
    std::optional<std::uint8_t> op;
    std::optional<std::string> did;
    std::optional<std::string> key;
    std::optional<std::string> appAttestKeyId;
    std::optional<std::string> pairingSessionId;
    std::optional<std::string> nonce;
    std::optional<std::string> challengeBlockHash;
    std::optional<std::string> ephX25519Pub;
};

struct RecoveryRequest {
    std::uint8_t op = 0;
    std::array<std::uint8_t, 16> did{};
    std::array<std::uint8_t, 32> key{};
    std::vector<std::uint8_t> appAttestKeyId;  // always 32 bytes after validation
    std::array<std::uint8_t, 16> pairingSessionId{};
    std::array<std::uint8_t, 32> nonce{};
    std::array<std::uint8_t, 32> challengeBlockHash{};
    std::array<std::uint8_t, 32> ephX25519Pub{};
    std::string origin;
};

// Checks in a fixed order and stops at the first failure: origin, no challenge,
// op, the seven hex fields, then a trial seal to ephX25519Pub.
Result<RecoveryRequest> validate_recovery_request(const RecoveryFields& request);

// Exactly size bytes from lowercase hex without prefix; name is the request key.
Result<std::vector<std::uint8_t>> decode_hex_field(std::string_view name,
                                                   const std::optional<std::string>& value,
                                                   std::size_t size);

std::string did_text(std::span<const std::uint8_t, 16> did);
std::string pairing_code(const crypto::Libcrypto& libcrypto, const RecoveryRequest& request);
std::array<std::uint8_t, 32> recovery_challenge(const crypto::Libcrypto& libcrypto,
                                                const RecoveryRequest& request);

}  // namespace vornalt
