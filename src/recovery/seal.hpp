#pragma once
// Sealing to the phone's X25519 key: RFC 9180 single-shot seal, mode_base,
// DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, ChaCha20-Poly1305, empty AAD.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "card/bridge_error.hpp"

namespace vornalt {

struct SealedReply {
    std::array<std::uint8_t, 32> enc;      // the ephemeral public key
    std::vector<std::uint8_t> ciphertext;  // plaintext length + 16-byte tag
};

// Every failure of the seal itself (a recipient key of small order, a plaintext
// too long for the AEAD, a library failure) is answered with this one text.
inline constexpr std::string_view CANNOT_BE_SEALED_TO = "ephX25519Pub cannot be sealed to";
// Without the random source there is no ephemeral key, so nothing is sealed.
inline constexpr std::string_view RANDOM_SOURCE_FAILED =
    "the operating system's random source failed";

// A fresh ephemeral key from the OS random source for every call.
Result<SealedReply> seal_to_phone(std::span<const std::uint8_t, 32> recipient_key,
                                  std::span<const std::uint8_t> info,
                                  std::span<const std::uint8_t> plaintext);

// seal_to_phone with the random source passed in, so that its failure can be shown.
using RandomSource = bool (*)(std::span<std::byte> buffer);
Result<SealedReply> seal_with_random_source(RandomSource random_source,
                                            std::span<const std::uint8_t, 32> recipient_key,
                                            std::span<const std::uint8_t> info,
                                            std::span<const std::uint8_t> plaintext);

}  // namespace vornalt
