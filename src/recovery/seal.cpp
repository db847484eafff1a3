#include "recovery/seal.hpp"

#include <string>
#include <utility>

#include "card/error_codes.hpp"
#include "crypto/libcrypto.hpp"
#include "platform/random.hpp"
#include "recovery/hpke.hpp"
#include "recovery/secret_bytes.hpp"

namespace vornalt {

Result<SealedReply> seal_with_random_source(RandomSource random_source,
                                            std::span<const std::uint8_t, 32> recipient_key,
                                            std::span<const std::uint8_t> info,
                                            std::span<const std::uint8_t> plaintext) {
    const auto libcrypto = crypto::libcrypto();
    if (!libcrypto) return fail(code::internal, libcrypto.error());
    SecretBytes<32> ikm_e;
    if (!random_source(std::as_writable_bytes(std::span(ikm_e.span())))) {
        return fail(code::internal, std::string(RANDOM_SOURCE_FAILED));
    }
    // The bridge always seals with empty associated data.
    auto sealed = hpke_seal_with_ikm(**libcrypto, recipient_key, ikm_e.span(), info, {}, plaintext);
    if (!sealed) return fail(code::bad_request, std::string(CANNOT_BE_SEALED_TO));
    return std::move(*sealed);
}

Result<SealedReply> seal_to_phone(std::span<const std::uint8_t, 32> recipient_key,
                                  std::span<const std::uint8_t> info,
                                  std::span<const std::uint8_t> plaintext) {
    return seal_with_random_source(platform::fill_random, recipient_key, info, plaintext);
}

}  // namespace vornalt
