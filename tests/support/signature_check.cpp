#include "support/signature_check.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace vornalt::test {

namespace {

template <auto Free>
struct OpenSslDeleter {
    template <class T>
    void operator()(T* object) const {
        Free(object);
    }
};
using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY_free>>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX_free>>;

std::string openssl_reason(const char* step) {
    char text[256] = "no OpenSSL error queued";
    if (const unsigned long code = ERR_get_error(); code != 0) {
        ERR_error_string_n(code, text, sizeof text);
    }
    ERR_clear_error();
    return std::string(step) + ": " + text;
}

const unsigned char* bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string base64(std::string_view data) {
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes(data),
                                  static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = nibble(hex[i]);
        const int low = nibble(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high << 4 | low));
    }
    return out;
}

std::string verify_with_certificate(std::string_view certificate_der, const char* digest,
                                    std::string_view message, std::string_view signature) {
    const unsigned char* cursor = bytes(certificate_der);
    const X509Ptr certificate(
        d2i_X509(nullptr, &cursor, static_cast<long>(certificate_der.size())));
    if (!certificate) return openssl_reason("d2i_X509");
    const EvpPkeyPtr key(X509_get_pubkey(certificate.get()));
    if (!key) return openssl_reason("X509_get_pubkey");
    const EVP_MD* md = EVP_get_digestbyname(digest);
    if (md == nullptr) return std::string("unknown digest ") + digest;
    const EvpMdCtxPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, md, nullptr, key.get()) != 1) {
        return openssl_reason("EVP_DigestVerifyInit");
    }
    const int verdict = EVP_DigestVerify(context.get(), bytes(signature), signature.size(),
                                         bytes(message), message.size());
    if (verdict == 0) {
        ERR_clear_error();
        return "the signature does not verify";
    }
    if (verdict != 1) return openssl_reason("EVP_DigestVerify");
    return {};
}

}  // namespace vornalt::test
