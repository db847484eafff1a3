#pragma once
// A recovery request after validation, and the values derived from it that the
// phone computes too: the DID text, the pairing code and the challenge.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "card/bridge_error.hpp"
#include "main/request.hpp"

namespace vornalt {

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
Result<RecoveryRequest> validate_recovery_request(const Request& request);

// Exactly size bytes from lowercase hex without prefix; name is the request key.
Result<std::vector<std::uint8_t>> decode_hex_field(std::string_view name,
                                                   const std::optional<std::string>& value,
                                                   std::size_t size);

std::string did_text(std::span<const std::uint8_t, 16> did);
std::string pairing_code(const RecoveryRequest& request);
std::array<std::uint8_t, 32> recovery_challenge(const RecoveryRequest& request);

}  // namespace vornalt
