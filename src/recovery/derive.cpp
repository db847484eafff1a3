#include <openssl/evp.h>

#include <memory>
#include <new>

#include "card/encoding.hpp"
#include "recovery/openssl_owners.hpp"
#include "recovery/recovery_request.hpp"

namespace vornalt {

namespace {

// SHA-256 over a sequence of byte strings. The inputs are fixed-size and the
// digest cannot fail short of memory exhaustion, which aborts like any allocation.
class Sha256 {
public:
    Sha256() {
        context_.reset(EVP_MD_CTX_new());
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
            throw std::bad_alloc();
    }
    Sha256& add(std::span<const std::uint8_t> bytes) {
        EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
        return *this;
    }
    Sha256& add(std::string_view text) { return add(as_bytes(text)); }
    std::array<std::uint8_t, 32> finish() {
        std::array<std::uint8_t, 32> digest;
        EVP_DigestFinal_ex(context_.get(), digest.data(), nullptr);
        return digest;
    }

private:
    EvpMdCtxPtr context_;
};

}  // namespace

std::string did_text(std::span<const std::uint8_t, 16> did) {
    return "did:vornalt:" + to_hex(did);
}

// Shown on both the bridge's dialog and the phone: five groups of four upper-case
// hex digits from the first 10 bytes of the pairing fingerprint.
std::string pairing_code(const RecoveryRequest& r) {
    const auto fingerprint = Sha256()
                                 .add("vornalt::recovery::pairing-fp::v1")
                                 .add(r.key)
                                 .add(r.ephX25519Pub)
                                 .add(r.pairingSessionId)
                                 .finish();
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

std::array<std::uint8_t, 32> recovery_challenge(const RecoveryRequest& r) {
    const auto length = static_cast<std::uint32_t>(r.appAttestKeyId.size());
    const std::uint8_t length_le[4] = {
        static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
        static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
    const std::uint8_t op[1] = {r.op};
    return Sha256()
        .add("vornalt::recovery::challenge::v1")
        .add(op)
        .add(r.did)
        .add(r.key)
        .add(length_le)
        .add(r.appAttestKeyId)
        .add(r.pairingSessionId)
        .add(r.nonce)
        .add(r.challengeBlockHash)
        .finish();
}

}  // namespace vornalt
