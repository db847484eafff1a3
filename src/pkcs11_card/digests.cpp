#include "pkcs11_card/digests.hpp"

#include <openssl/evp.h>

#include <new>

namespace vornalt {

namespace {

Bytes digest(const EVP_MD* algorithm, std::span<const std::uint8_t> data) {
    Bytes output(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    // Only allocation can make a one-shot digest of a known algorithm fail.
    if (EVP_Digest(data.data(), data.size(), output.data(), &length, algorithm, nullptr) != 1) {
        throw std::bad_alloc();
    }
    output.resize(length);
    return output;
}

}  // namespace

Bytes sha256(std::span<const std::uint8_t> data) {
    return digest(EVP_sha256(), data);
}
Bytes sha384(std::span<const std::uint8_t> data) {
    return digest(EVP_sha384(), data);
}

}  // namespace vornalt
