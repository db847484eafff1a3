#pragma once
// The one HPKE suite the bridge seals with (RFC 9180): mode_base,
// DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, ChaCha20-Poly1305, one message at
// sequence 0. Built on libcrypto primitives because OpenSSL 3.0 has no HPKE API; each
// function takes them from the table of libcrypto functions.
//
// Every function is deterministic in its inputs; the random ephemeral key input
// comes from the caller (seal_to_phone). The single steps are exposed so that
// their results can be checked against the RFC's test vectors. Every failure is
// an empty optional: the callers give all of them the same answer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "crypto/libcrypto.hpp"
#include "recovery/seal.hpp"
#include "recovery/secret_bytes.hpp"

namespace vornalt {

inline constexpr std::size_t X25519_KEY_BYTES = 32;
inline constexpr std::size_t HPKE_KEY_BYTES = 32;
inline constexpr std::size_t HPKE_NONCE_BYTES = 12;
inline constexpr std::size_t HPKE_TAG_BYTES = 16;

using X25519PublicKey = std::span<const std::uint8_t, X25519_KEY_BYTES>;
// The 32 bytes DeriveKeyPair turns into a key pair.
using KeyPairSeed = std::span<const std::uint8_t, 32>;

struct HpkeEncapsulation {
    std::array<std::uint8_t, X25519_KEY_BYTES> enc;  // the ephemeral public key
    SecretBytes<32> shared_secret;                   // the KEM's shared secret
};

struct HpkeAeadKeys {
    SecretBytes<HPKE_KEY_BYTES> key;
    SecretBytes<HPKE_NONCE_BYTES> base_nonce;
};

// DeriveKeyPair of DHKEM(X25519, HKDF-SHA256): the private key made from ikm.
std::optional<SecretBytes<X25519_KEY_BYTES>> hpke_derive_private_key(const crypto::Libcrypto& c,
                                                                     KeyPairSeed ikm);

// Encap with the ephemeral key pair derived from ikm_e. Fails when the X25519 shared
// value is all zero (a recipient key of small order).
std::optional<HpkeEncapsulation> hpke_encap_with_ikm(const crypto::Libcrypto& c,
                                                     X25519PublicKey recipient_key,
                                                     KeyPairSeed ikm_e);

// KeySchedule for mode_base with empty psk and psk_id.
std::optional<HpkeAeadKeys> hpke_key_schedule_base(const crypto::Libcrypto& c,
                                                   std::span<const std::uint8_t, 32> shared_secret,
                                                   std::span<const std::uint8_t> info);

// Seal at sequence 0: the ciphertext followed by the 16-byte tag.
std::optional<std::vector<std::uint8_t>> hpke_aead_seal(const crypto::Libcrypto& c,
                                                        const HpkeAeadKeys& keys,
                                                        std::span<const std::uint8_t> aad,
                                                        std::span<const std::uint8_t> plaintext);

// The whole single-shot seal: SetupBaseS from ikm_e, then one Seal.
std::optional<SealedReply> hpke_seal_with_ikm(const crypto::Libcrypto& c,
                                              X25519PublicKey recipient_key, KeyPairSeed ikm_e,
                                              std::span<const std::uint8_t> info,
                                              std::span<const std::uint8_t> aad,
                                              std::span<const std::uint8_t> plaintext);

}  // namespace vornalt
