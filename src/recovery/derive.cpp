#include <array>
#include <vector>

#include "card/encoding.hpp"
#include "crypto/digests.hpp"
#include "recovery/recovery_request.hpp"

namespace vornalt {

namespace {

// The concatenation of byte strings, for one-shot hashing of public values.
class Concatenation {
public:
    Concatenation& add(std::span<const std::uint8_t> bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Concatenation& add(std::string_view text) { return add(as_bytes(text)); }
    crypto::Sha256Digest sha256(const crypto::Libcrypto& libcrypto) const {
        return crypto::sha256(libcrypto, bytes_);
    }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

std::string did_text(std::span<const std::uint8_t, 16> did) {
    return "did:vornalt:" + to_hex(did);
}

// Shown on both the bridge's dialog and the phone: five groups of four upper-case
// hex digits from the first 10 bytes of the pairing fingerprint.
std::string pairing_code(const crypto::Libcrypto& libcrypto, const RecoveryRequest& r) {
    const auto fingerprint = Concatenation()
                                 .add("vornalt::recovery::pairing-fp::v1")
                                 .add(r.key)
                                 .add(r.ephX25519Pub)
                                 .add(r.pairingSessionId)
                                 .sha256(libcrypto);
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string code;
    for (std::size_t group = 0; group < 5; ++group) {
        if (group != 0) code.push_back('-');
        for (std::size_t k = 0; k < 2; ++k) {
            const std::uint8_t byte = fingerprint[2 * group + k];
            code.push_back(DIGITS[byte >> 4]);
            code.push_back(DIGITS[byte & 0xF]);
        }
    }
    return code;
}

std::array<std::uint8_t, 32> recovery_challenge(const crypto::Libcrypto& libcrypto,
                                                const RecoveryRequest& r) {
    const auto length = static_cast<std::uint32_t>(r.appAttestKeyId.size());
    const std::uint8_t length_le[4] = {
        static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
        static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
    const std::uint8_t op[1] = {r.op};
    return Concatenation()
        .add("vornalt::recovery::challenge::v1")
        .add(op)
        .add(r.did)
        .add(r.key)
        .add(length_le)
        .add(r.appAttestKeyId)
        .add(r.pairingSessionId)
        .add(r.nonce)
        .add(r.challengeBlockHash)
        .sha256(libcrypto);
}

}  // namespace vornalt
