#pragma once
// Owners for libcrypto objects: each frees its object through the same table that
// made it, so that every early return frees it.
#include <memory>

#include "crypto/libcrypto.hpp"

namespace vornalt::crypto {

template <auto Free>
struct FreeThrough {
    const Libcrypto* functions = nullptr;

    template <class T>
    void operator()(T* object) const {
        (functions->*Free)(object);
    }
};

using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, FreeThrough<&Libcrypto::EVP_PKEY_free>>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, FreeThrough<&Libcrypto::EVP_PKEY_CTX_free>>;
using EvpKdfPtr = std::unique_ptr<EVP_KDF, FreeThrough<&Libcrypto::EVP_KDF_free>>;
using EvpKdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, FreeThrough<&Libcrypto::EVP_KDF_CTX_free>>;
using EvpCipherPtr = std::unique_ptr<EVP_CIPHER, FreeThrough<&Libcrypto::EVP_CIPHER_free>>;
using EvpCipherCtxPtr =
    std::unique_ptr<EVP_CIPHER_CTX, FreeThrough<&Libcrypto::EVP_CIPHER_CTX_free>>;

// An owner for what `made` points to, freed through the same table.
template <class Owner>
Owner own(const Libcrypto& functions, typename Owner::pointer made) {
    return Owner(made, typename Owner::deleter_type{&functions});
}

}  // namespace vornalt::crypto
