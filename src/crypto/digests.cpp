#include "crypto/digests.hpp"

#include <new>

namespace vornalt::crypto {

namespace {

template <std::size_t N>
std::array<std::uint8_t, N> digest(const Libcrypto& functions, const EVP_MD* algorithm,
                                   std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, N> output{};
    unsigned int length = 0;
    if (algorithm == nullptr ||
        functions.EVP_Digest(data.data(), data.size(), output.data(), &length, algorithm,
                             nullptr) != 1 ||
        length != N) {
        functions.ERR_clear_error();
        throw std::bad_alloc();
    }
    return output;
}

}  // namespace

Sha256Digest sha256(const Libcrypto& functions, std::span<const std::uint8_t> data) {
    return digest<32>(functions, functions.EVP_sha256(), data);
}

Sha384Digest sha384(const Libcrypto& functions, std::span<const std::uint8_t> data) {
    return digest<48>(functions, functions.EVP_sha384(), data);
}

}  // namespace vornalt::crypto
