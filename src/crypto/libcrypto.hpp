#pragma once
// The libcrypto functions the bridge calls, reached through one table. The Linux
// program loads the system's libcrypto on the first request that needs it, so that
// the requests that never do (status, readIdentity, readBundle) start without it;
// the Windows program has it linked in and the table holds the functions' addresses.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <expected>
#include <string>

// One name per function: the entry's type is OpenSSL's own prototype of that name, and
// the same name is the symbol looked up or the address taken, so they cannot disagree.
#define VORNALT_LIBCRYPTO_FUNCTIONS(X)   \
    X(OpenSSL_version)                   \
    X(CRYPTO_memcmp)                     \
    X(ERR_clear_error)                   \
    X(EVP_Digest)                        \
    X(EVP_sha256)                        \
    X(EVP_sha384)                        \
    X(HMAC)                              \
    X(EVP_KDF_fetch)                     \
    X(EVP_KDF_free)                      \
    X(EVP_KDF_CTX_new)                   \
    X(EVP_KDF_CTX_free)                  \
    X(EVP_KDF_CTX_set_params)            \
    X(EVP_KDF_derive)                    \
    X(OSSL_PARAM_construct_int)          \
    X(OSSL_PARAM_construct_utf8_string)  \
    X(OSSL_PARAM_construct_octet_string) \
    X(OSSL_PARAM_construct_end)          \
    X(EVP_PKEY_new_raw_private_key)      \
    X(EVP_PKEY_new_raw_public_key)       \
    X(EVP_PKEY_get_raw_public_key)       \
    X(EVP_PKEY_free)                     \
    X(EVP_PKEY_CTX_new_from_pkey)        \
    X(EVP_PKEY_CTX_free)                 \
    X(EVP_PKEY_derive_init)              \
    X(EVP_PKEY_derive_set_peer_ex)       \
    X(EVP_PKEY_derive)                   \
    X(EVP_CIPHER_fetch)                  \
    X(EVP_CIPHER_free)                   \
    X(EVP_CIPHER_CTX_new)                \
    X(EVP_CIPHER_CTX_free)               \
    X(EVP_EncryptInit_ex2)               \
    X(EVP_EncryptUpdate)                 \
    X(EVP_EncryptFinal_ex)               \
    X(EVP_CIPHER_CTX_ctrl)

namespace vornalt::crypto {

struct Libcrypto {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is a declaration's name
#define VORNALT_LIBCRYPTO_ENTRY(name) decltype(&::name) name = nullptr;
    VORNALT_LIBCRYPTO_FUNCTIONS(VORNALT_LIBCRYPTO_ENTRY)
#undef VORNALT_LIBCRYPTO_ENTRY
};

// The table, or a sentence naming the library and what is missing from it. Made on the
// first call and kept for the life of the process; every later call gives the same answer.
std::expected<const Libcrypto*, std::string> libcrypto();

// Where the functions come from, for a person: the library's file, or that they are
// built into the program. Only meaningful once libcrypto() has succeeded.
std::string libcrypto_origin();

}  // namespace vornalt::crypto
