// A stand-in for libcrypto.so.3 that passes each function the bridge takes from
// libcrypto on to the system's library and can make one chosen call fail, the way
// libcrypto's documentation says that function fails.
//
// Environment:
//   FAILING_LIBCRYPTO_LOG    path of a log, appended to, one line per call:
//                            "<function>#<n> clean|dirty", n counting that function's
//                            calls from the process's start, and "dirty" when the
//                            thread's error queue held an error as the call began
//   FAILING_LIBCRYPTO_CALL   "<function>#<n>": the call to fail
//   FAILING_LIBCRYPTO_FAULT  how it fails:
//     null      a function returning a pointer returns NULL
//     zero      a function returning a status returns 0
//     negative  a function returning a status returns -1
//     length    the call is made, then reports a wrong output length: one byte short,
//               or -1 for the cipher's int lengths
//     equal     CRYPTO_memcmp says the buffers are equal
// null, zero and negative also put an error on the thread's error queue, as the
// library does when it fails.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "crypto/libcrypto.hpp"

#define EXPORTED __attribute__((visibility("default")))

namespace {

using vornalt::crypto::Libcrypto;

struct System {
    Libcrypto functions;
    decltype(&::ERR_new) err_new = nullptr;
    decltype(&::ERR_set_debug) err_set_debug = nullptr;
    decltype(&::ERR_set_error) err_set_error = nullptr;
    decltype(&::ERR_peek_error) err_peek_error = nullptr;
};

[[noreturn]] void give_up(const char* what) {
    std::fprintf(stderr, "failing_libcrypto: %s\n", what);
    std::abort();
}

template <class Function>
void resolve(void* library, const char* name, Function& entry) {
    entry = reinterpret_cast<Function>(::dlsym(library, name));
    if (entry == nullptr) give_up(name);
}

const System& system_library() {
    static const System loaded = [] {
        void* library = ::dlopen(SYSTEM_LIBCRYPTO, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) give_up("cannot load " SYSTEM_LIBCRYPTO);
        System system;
#define FAILING_LIBCRYPTO_RESOLVE(name) resolve(library, #name, system.functions.name);
        VORNALT_LIBCRYPTO_FUNCTIONS(FAILING_LIBCRYPTO_RESOLVE)
#undef FAILING_LIBCRYPTO_RESOLVE
        resolve(library, "ERR_new", system.err_new);
        resolve(library, "ERR_set_debug", system.err_set_debug);
        resolve(library, "ERR_set_error", system.err_set_error);
        resolve(library, "ERR_peek_error", system.err_peek_error);
        return system;
    }();
    return loaded;
}

const Libcrypto& real() {
    return system_library().functions;
}

enum class Fault { none, null, zero, negative, length, equal };

Fault fault_named(const char* name) {
    if (name == nullptr) return Fault::none;
    const std::string text = name;
    if (text == "null") return Fault::null;
    if (text == "zero") return Fault::zero;
    if (text == "negative") return Fault::negative;
    if (text == "length") return Fault::length;
    if (text == "equal") return Fault::equal;
    give_up("unknown FAILING_LIBCRYPTO_FAULT");
}

// Logs the call and says how it is to fail.
Fault enter(const char* function) {
    // Never destroyed: the bridge frees what it keeps for the process at exit, after
    // this library's own destructors have run.
    static auto& calls = *new std::map<std::string, int>;
    static const char* const chosen = std::getenv("FAILING_LIBCRYPTO_CALL");
    static const Fault fault = fault_named(std::getenv("FAILING_LIBCRYPTO_FAULT"));
    static const int log = [] {
        const char* path = std::getenv("FAILING_LIBCRYPTO_LOG");
        return path == nullptr ? -1 : ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }();
    const std::string call = std::string(function) + "#" + std::to_string(++calls[function]);
    if (log >= 0) {
        const bool dirty = system_library().err_peek_error() != 0;
        const std::string line = call + (dirty ? " dirty\n" : " clean\n");
        // Straight to the kernel: the line is whole in the file before the call returns.
        (void)!::syscall(SYS_write, log, line.data(), line.size());
    }
    return chosen != nullptr && call == chosen ? fault : Fault::none;
}

// The library's own way of failing: a reason on the error queue, then the failure value.
template <class T>
T failed(const char* function, T value) {
    const System& system = system_library();
    system.err_new();
    system.err_set_debug("failing_libcrypto", 0, function);
    system.err_set_error(ERR_LIB_EVP, ERR_R_INTERNAL_ERROR, nullptr);
    return value;
}

}  // namespace

// Functions with no failure to report.
#define PASSED_ON(result, name, parameters, arguments) \
    extern "C" EXPORTED result name parameters {       \
        (void)enter(#name);                            \
        return real().name arguments;                  \
    }
// Functions that report failure with a NULL pointer.
#define MAY_GIVE_NULL(result, name, parameters, arguments)                      \
    extern "C" EXPORTED result name parameters {                                \
        if (enter(#name) == Fault::null) return failed<result>(#name, nullptr); \
        return real().name arguments;                                           \
    }
// Functions that report failure with 0 or a negative status.
#define MAY_FAIL(name, parameters, arguments)                   \
    extern "C" EXPORTED int name parameters {                   \
        const Fault fault = enter(#name);                       \
        if (fault == Fault::zero) return failed(#name, 0);      \
        if (fault == Fault::negative) return failed(#name, -1); \
        return real().name arguments;                           \
    }

PASSED_ON(const char*, OpenSSL_version, (int type), (type))
PASSED_ON(void, ERR_clear_error, (void), ())
PASSED_ON(void, EVP_KDF_free, (EVP_KDF * kdf), (kdf))
PASSED_ON(void, EVP_KDF_CTX_free, (EVP_KDF_CTX * ctx), (ctx))
PASSED_ON(OSSL_PARAM, OSSL_PARAM_construct_int, (const char* key, int* buf), (key, buf))
PASSED_ON(OSSL_PARAM, OSSL_PARAM_construct_utf8_string, (const char* key, char* buf, size_t bsize),
          (key, buf, bsize))
PASSED_ON(OSSL_PARAM, OSSL_PARAM_construct_octet_string, (const char* key, void* buf, size_t bsize),
          (key, buf, bsize))
PASSED_ON(OSSL_PARAM, OSSL_PARAM_construct_end, (void), ())
PASSED_ON(void, EVP_PKEY_free, (EVP_PKEY * pkey), (pkey))
PASSED_ON(void, EVP_PKEY_CTX_free, (EVP_PKEY_CTX * ctx), (ctx))
PASSED_ON(void, EVP_CIPHER_free, (EVP_CIPHER * cipher), (cipher))
PASSED_ON(void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX * c), (c))

MAY_GIVE_NULL(const EVP_MD*, EVP_sha256, (void), ())
MAY_GIVE_NULL(const EVP_MD*, EVP_sha384, (void), ())
MAY_GIVE_NULL(EVP_KDF*, EVP_KDF_fetch,
              (OSSL_LIB_CTX * libctx, const char* algorithm, const char* properties),
              (libctx, algorithm, properties))
MAY_GIVE_NULL(EVP_KDF_CTX*, EVP_KDF_CTX_new, (EVP_KDF * kdf), (kdf))
MAY_GIVE_NULL(EVP_PKEY*, EVP_PKEY_new_raw_private_key,
              (int type, ENGINE* e, const unsigned char* priv, size_t len), (type, e, priv, len))
MAY_GIVE_NULL(EVP_PKEY*, EVP_PKEY_new_raw_public_key,
              (int type, ENGINE* e, const unsigned char* pub, size_t len), (type, e, pub, len))
MAY_GIVE_NULL(EVP_PKEY_CTX*, EVP_PKEY_CTX_new_from_pkey,
              (OSSL_LIB_CTX * libctx, EVP_PKEY* pkey, const char* propquery),
              (libctx, pkey, propquery))
MAY_GIVE_NULL(EVP_CIPHER*, EVP_CIPHER_fetch,
              (OSSL_LIB_CTX * ctx, const char* algorithm, const char* properties),
              (ctx, algorithm, properties))
MAY_GIVE_NULL(EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (void), ())

MAY_FAIL(EVP_KDF_CTX_set_params, (EVP_KDF_CTX * ctx, const OSSL_PARAM params[]), (ctx, params))
MAY_FAIL(EVP_KDF_derive,
         (EVP_KDF_CTX * ctx, unsigned char* key, size_t keylen, const OSSL_PARAM params[]),
         (ctx, key, keylen, params))
MAY_FAIL(EVP_PKEY_derive_init, (EVP_PKEY_CTX * ctx), (ctx))
MAY_FAIL(EVP_PKEY_derive_set_peer_ex, (EVP_PKEY_CTX * ctx, EVP_PKEY* peer, int validate_peer),
         (ctx, peer, validate_peer))
MAY_FAIL(EVP_EncryptInit_ex2,
         (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, const unsigned char* key,
          const unsigned char* iv, const OSSL_PARAM params[]),
         (ctx, cipher, key, iv, params))
MAY_FAIL(EVP_CIPHER_CTX_ctrl, (EVP_CIPHER_CTX * ctx, int type, int arg, void* ptr),
         (ctx, type, arg, ptr))

// The functions that also report a length.

extern "C" EXPORTED int EVP_Digest(const void* data, size_t count, unsigned char* md,
                                   unsigned int* size, const EVP_MD* type, ENGINE* impl) {
    const Fault fault = enter("EVP_Digest");
    if (fault == Fault::zero) return failed("EVP_Digest", 0);
    const int result = real().EVP_Digest(data, count, md, size, type, impl);
    if (fault == Fault::length && size != nullptr) *size -= 1;
    return result;
}

extern "C" EXPORTED unsigned char* HMAC(const EVP_MD* evp_md, const void* key, int key_len,
                                        const unsigned char* data, size_t data_len,
                                        unsigned char* md, unsigned int* md_len) {
    const Fault fault = enter("HMAC");
    if (fault == Fault::null) return failed<unsigned char*>("HMAC", nullptr);
    unsigned char* result = real().HMAC(evp_md, key, key_len, data, data_len, md, md_len);
    if (fault == Fault::length && md_len != nullptr) *md_len -= 1;
    return result;
}

extern "C" EXPORTED int EVP_PKEY_get_raw_public_key(const EVP_PKEY* pkey, unsigned char* pub,
                                                    size_t* len) {
    const Fault fault = enter("EVP_PKEY_get_raw_public_key");
    if (fault == Fault::zero) return failed("EVP_PKEY_get_raw_public_key", 0);
    const int result = real().EVP_PKEY_get_raw_public_key(pkey, pub, len);
    if (fault == Fault::length && len != nullptr) *len -= 1;
    return result;
}

extern "C" EXPORTED int EVP_PKEY_derive(EVP_PKEY_CTX* ctx, unsigned char* key, size_t* keylen) {
    const Fault fault = enter("EVP_PKEY_derive");
    if (fault == Fault::zero) return failed("EVP_PKEY_derive", 0);
    if (fault == Fault::negative) return failed("EVP_PKEY_derive", -1);
    const int result = real().EVP_PKEY_derive(ctx, key, keylen);
    if (fault == Fault::length && keylen != nullptr) *keylen -= 1;
    return result;
}

extern "C" EXPORTED int EVP_EncryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl,
                                          const unsigned char* in, int inl) {
    const Fault fault = enter("EVP_EncryptUpdate");
    if (fault == Fault::zero) return failed("EVP_EncryptUpdate", 0);
    const int result = real().EVP_EncryptUpdate(ctx, out, outl, in, inl);
    if (fault == Fault::length && outl != nullptr) *outl = -1;
    return result;
}

extern "C" EXPORTED int EVP_EncryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) {
    const Fault fault = enter("EVP_EncryptFinal_ex");
    if (fault == Fault::zero) return failed("EVP_EncryptFinal_ex", 0);
    const int result = real().EVP_EncryptFinal_ex(ctx, out, outl);
    if (fault == Fault::length && outl != nullptr) *outl = -1;
    return result;
}

extern "C" EXPORTED int CRYPTO_memcmp(const void* in_a, const void* in_b, size_t len) {
    if (enter("CRYPTO_memcmp") == Fault::equal) return 0;
    return real().CRYPTO_memcmp(in_a, in_b, len);
}
