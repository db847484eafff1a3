#include "recovery/hpke.hpp"

#include <openssl/core_names.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "card/encoding.hpp"
#include "crypto/owners.hpp"
#include "crypto/wipe.hpp"

namespace vornalt {

namespace {

using crypto::Libcrypto;
using ByteView = std::span<const std::uint8_t>;

constexpr std::size_t SHA256_BYTES = 32;

constexpr std::string_view VERSION_LABEL = "HPKE-v1";
// "KEM" || I2OSP(kem_id, 2)
constexpr std::array<std::uint8_t, 5> KEM_SUITE_ID = {'K', 'E', 'M', 0x00, 0x20};
// "HPKE" || I2OSP(kem_id, 2) || I2OSP(kdf_id, 2) || I2OSP(aead_id, 2)
constexpr std::array<std::uint8_t, 10> HPKE_SUITE_ID = {'H',  'P',  'K',  'E',  0x00,
                                                        0x20, 0x00, 0x01, 0x00, 0x03};
constexpr std::uint8_t MODE_BASE = 0x00;

// RFC 8439: at most 2^38 - 64 bytes under one key and nonce.
constexpr std::uint64_t CHACHA20_POLY1305_MAX_PLAINTEXT = (std::uint64_t{1} << 38) - 64;
// EVP_EncryptUpdate takes an int length.
constexpr std::size_t MAX_UPDATE_BYTES = std::size_t{1} << 30;

// RFC 5869 defines an absent salt as HashLen zero bytes. They are passed explicitly
// because OpenSSL 3.0 mishandles an empty salt parameter, and a parameter left out
// would keep the previous step's salt in the reused context.
constexpr std::array<std::uint8_t, SHA256_BYTES> ABSENT_SALT{};

// Fetched once per process; fetching is far dearer than the work of one seal. There is
// only one table of functions per process, so the first caller's is everyone's. A
// failed fetch is not kept: the next seal fetches again rather than failing for good.
EVP_KDF* hkdf_algorithm(const Libcrypto& c) {
    static crypto::EvpKdfPtr hkdf;
    if (!hkdf) hkdf = crypto::own<crypto::EvpKdfPtr>(c, c.EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    return hkdf.get();
}

const EVP_CIPHER* chacha20_poly1305(const Libcrypto& c) {
    static crypto::EvpCipherPtr cipher;
    if (!cipher) {
        cipher = crypto::own<crypto::EvpCipherPtr>(
            c, c.EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr));
    }
    return cipher.get();
}

OSSL_PARAM octet_param(const Libcrypto& c, const char* name, ByteView bytes) {
    // libcrypto only reads through this pointer when setting parameters.
    return c.OSSL_PARAM_construct_octet_string(name, const_cast<std::uint8_t*>(bytes.data()),
                                               bytes.size());
}

void append(std::vector<std::uint8_t>& out, ByteView bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The labelled input key material holds the secret it labels.
class WipedBuffer {
public:
    explicit WipedBuffer(std::size_t capacity) { bytes_.reserve(capacity); }
    // A moved-from vector is empty, so only the new owner holds the bytes.
    WipedBuffer(WipedBuffer&&) = default;
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    ~WipedBuffer() { crypto::wipe(bytes_.data(), bytes_.size()); }

    void append(ByteView bytes) { vornalt::append(bytes_, bytes); }
    ByteView bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// HKDF-SHA256 with the "HPKE-v1" labels. One KDF context, its digest set once, serves
// every step of a seal.
//
// Secrets are handed to libcrypto only where it wipes its copies: as the KDF's key
// (input key material), and as an HMAC key. The KDF's salt is copied and freed without
// wiping, so a secret salt (the KEM's shared secret in the key schedule) never goes
// there: extraction is computed as the HMAC it is defined to be (RFC 5869).
class LabeledHkdf {
public:
    static std::optional<LabeledHkdf> create(const Libcrypto& c) {
        EVP_KDF* hkdf = hkdf_algorithm(c);
        if (hkdf == nullptr) return std::nullopt;
        auto context = crypto::own<crypto::EvpKdfCtxPtr>(c, c.EVP_KDF_CTX_new(hkdf));
        if (!context) return std::nullopt;
        char digest_name[] = "SHA256";
        const OSSL_PARAM params[] = {
            c.OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0),
            c.OSSL_PARAM_construct_end(),
        };
        if (c.EVP_KDF_CTX_set_params(context.get(), params) != 1) return std::nullopt;
        return LabeledHkdf(c, std::move(context));
    }

    // LabeledExtract(salt, label, ikm) = HMAC-SHA256(salt, labeled ikm); an empty salt is
    // the absent salt.
    bool extract(ByteView suite_id, ByteView salt, std::string_view label, ByteView ikm,
                 std::span<std::uint8_t, SHA256_BYTES> prk) {
        const WipedBuffer labeled_ikm = label_ikm(suite_id, label, ikm);
        const ByteView key = salt.empty() ? ByteView(ABSENT_SALT) : salt;
        const EVP_MD* sha256 = c_.EVP_sha256();
        unsigned int length = 0;
        return sha256 != nullptr && key.size() <= SHA256_BYTES &&
               c_.HMAC(sha256, key.data(), static_cast<int>(key.size()), labeled_ikm.bytes().data(),
                       labeled_ikm.bytes().size(), prk.data(), &length) != nullptr &&
               length == prk.size();
    }

    // LabeledExpand(prk, label, info, L) with L = out.size().
    bool expand(ByteView suite_id, std::span<const std::uint8_t, SHA256_BYTES> prk,
                std::string_view label, ByteView info, std::span<std::uint8_t> out) {
        LabeledInfo labeled_info;
        return labeled_info.build(suite_id, label, info, out.size()) &&
               derive(EVP_KDF_HKDF_MODE_EXPAND_ONLY, prk, {}, labeled_info.bytes(), out);
    }

    // LabeledExpand(LabeledExtract("", extract_label, ikm), expand_label, info, L) in one
    // pass of the KDF: DeriveKeyPair and the KEM's ExtractAndExpand are exactly this.
    bool extract_and_expand(ByteView suite_id, std::string_view extract_label, ByteView ikm,
                            std::string_view expand_label, ByteView info,
                            std::span<std::uint8_t> out) {
        const WipedBuffer labeled_ikm = label_ikm(suite_id, extract_label, ikm);
        LabeledInfo labeled_info;
        return labeled_info.build(suite_id, expand_label, info, out.size()) &&
               derive(EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND, labeled_ikm.bytes(), ABSENT_SALT,
                      labeled_info.bytes(), out);
    }

private:
    LabeledHkdf(const Libcrypto& c, crypto::EvpKdfCtxPtr context)
        : c_(c), context_(std::move(context)) {}

    // "HPKE-v1" || suite_id || label || ikm
    static WipedBuffer label_ikm(ByteView suite_id, std::string_view label, ByteView ikm) {
        WipedBuffer labeled(VERSION_LABEL.size() + suite_id.size() + label.size() + ikm.size());
        labeled.append(as_bytes(VERSION_LABEL));
        labeled.append(suite_id);
        labeled.append(as_bytes(label));
        labeled.append(ikm);
        return labeled;
    }

    // I2OSP(L, 2) || "HPKE-v1" || suite_id || label || info. OpenSSL 3.0 miscounts a
    // multi-part info with an empty piece, so it is handed over in one piece.
    class LabeledInfo {
    public:
        bool build(ByteView suite_id, std::string_view label, ByteView info, std::size_t length) {
            size_ = 2 + VERSION_LABEL.size() + suite_id.size() + label.size() + info.size();
            if (size_ > bytes_.size() || length > 0xffff) return false;
            auto next = bytes_.begin();
            *next++ = static_cast<std::uint8_t>(length >> 8);
            *next++ = static_cast<std::uint8_t>(length);
            next = std::ranges::copy(as_bytes(VERSION_LABEL), next).out;
            next = std::ranges::copy(suite_id, next).out;
            next = std::ranges::copy(as_bytes(label), next).out;
            std::ranges::copy(info, next);
            return true;
        }
        ByteView bytes() const { return {bytes_.data(), size_}; }

    private:
        // The longest info here is the key schedule context with its label.
        std::array<std::uint8_t, 128> bytes_;
        std::size_t size_ = 0;
    };

    // Parameters left out keep their previous value in the context; each mode reads
    // only the ones it is given here.
    // The salt is never a secret here (see above).
    bool derive(int mode, ByteView key, ByteView salt, ByteView info, std::span<std::uint8_t> out) {
        OSSL_PARAM params[5];
        OSSL_PARAM* next = params;
        *next++ = c_.OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
        *next++ = octet_param(c_, OSSL_KDF_PARAM_KEY, key);
        if (!salt.empty()) *next++ = octet_param(c_, OSSL_KDF_PARAM_SALT, salt);
        if (!info.empty()) *next++ = octet_param(c_, OSSL_KDF_PARAM_INFO, info);
        *next = c_.OSSL_PARAM_construct_end();
        return c_.EVP_KDF_derive(context_.get(), out.data(), out.size(), params) == 1;
    }

    const Libcrypto& c_;
    crypto::EvpKdfCtxPtr context_;
};

bool derive_private_key(LabeledHkdf& kdf, KeyPairSeed ikm,
                        SecretBytes<X25519_KEY_BYTES>& private_key) {
    // X25519 needs no rejection sampling: every 32-byte string is a private key.
    return kdf.extract_and_expand(KEM_SUITE_ID, "dkp_prk", ikm, "sk", {}, private_key.span());
}

// X25519(private_key, peer) with the ephemeral public key written to public_key.
bool x25519(const Libcrypto& c, const SecretBytes<X25519_KEY_BYTES>& private_key,
            X25519PublicKey peer, std::span<std::uint8_t, X25519_KEY_BYTES> public_key,
            SecretBytes<X25519_KEY_BYTES>& shared_value) {
    const auto own = crypto::own<crypto::EvpPkeyPtr>(
        c, c.EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(),
                                          private_key.size()));
    if (!own) return false;
    std::size_t public_size = public_key.size();
    if (c.EVP_PKEY_get_raw_public_key(own.get(), public_key.data(), &public_size) != 1 ||
        public_size != public_key.size()) {
        return false;
    }

    const auto other = crypto::own<crypto::EvpPkeyPtr>(
        c, c.EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
    if (!other) return false;
    const auto context = crypto::own<crypto::EvpPkeyCtxPtr>(
        c, c.EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
    if (!context) return false;
    std::size_t shared_size = shared_value.size();
    // The peer check OpenSSL would run only confirms that a public key is present;
    // the all-zero test below is the check that counts for X25519.
    if (c.EVP_PKEY_derive_init(context.get()) != 1 ||
        c.EVP_PKEY_derive_set_peer_ex(context.get(), other.get(), 0) != 1 ||
        c.EVP_PKEY_derive(context.get(), shared_value.data(), &shared_size) != 1 ||
        shared_size != shared_value.size()) {
        return false;
    }
    // RFC 9180 requires refusing the all-zero value (a peer key of small order). OpenSSL
    // refuses it too, but this must not depend on the library version.
    constexpr std::array<std::uint8_t, X25519_KEY_BYTES> ALL_ZERO{};
    return c.CRYPTO_memcmp(shared_value.data(), ALL_ZERO.data(), ALL_ZERO.size()) != 0;
}

bool encap(const Libcrypto& c, LabeledHkdf& kdf, X25519PublicKey recipient_key, KeyPairSeed ikm_e,
           HpkeEncapsulation& result) {
    SecretBytes<X25519_KEY_BYTES> ephemeral_private_key;
    SecretBytes<X25519_KEY_BYTES> dh;
    if (!derive_private_key(kdf, ikm_e, ephemeral_private_key) ||
        !x25519(c, ephemeral_private_key, recipient_key, result.enc, dh)) {
        return false;
    }
    // ExtractAndExpand(dh, kem_context), kem_context = enc || pkRm.
    std::array<std::uint8_t, 2 * X25519_KEY_BYTES> kem_context;
    std::ranges::copy(recipient_key, std::ranges::copy(result.enc, kem_context.begin()).out);
    return kdf.extract_and_expand(KEM_SUITE_ID, "eae_prk", dh.span(), "shared_secret", kem_context,
                                  result.shared_secret.span());
}

using Sha256Digest = std::array<std::uint8_t, SHA256_BYTES>;

// psk_id is empty in mode_base, so its hash is a constant of the suite: worked out
// once per process instead of once per seal, and again by the next seal if it failed.
const std::optional<Sha256Digest>& base_mode_psk_id_hash(const Libcrypto& c) {
    static std::optional<Sha256Digest> psk_id_hash;
    if (!psk_id_hash) {
        auto kdf = LabeledHkdf::create(c);
        Sha256Digest hash;
        if (kdf && kdf->extract(HPKE_SUITE_ID, {}, "psk_id_hash", {}, hash)) psk_id_hash = hash;
    }
    return psk_id_hash;
}

bool key_schedule_base(const Libcrypto& c, LabeledHkdf& kdf,
                       std::span<const std::uint8_t, 32> shared_secret, ByteView info,
                       HpkeAeadKeys& keys) {
    const auto& psk_id_hash = base_mode_psk_id_hash(c);
    if (!psk_id_hash) return false;
    // key_schedule_context = mode || psk_id_hash || info_hash
    std::array<std::uint8_t, 1 + 2 * SHA256_BYTES> context;
    context[0] = MODE_BASE;
    std::ranges::copy(*psk_id_hash, context.begin() + 1);
    const auto info_hash = std::span(context).subspan<1 + SHA256_BYTES, SHA256_BYTES>();
    SecretBytes<SHA256_BYTES> secret;
    // The psk is empty in mode_base.
    return kdf.extract(HPKE_SUITE_ID, {}, "info_hash", info, info_hash) &&
           kdf.extract(HPKE_SUITE_ID, shared_secret, "secret", {}, secret.span()) &&
           kdf.expand(HPKE_SUITE_ID, secret.span(), "key", context, keys.key.span()) &&
           kdf.expand(HPKE_SUITE_ID, secret.span(), "base_nonce", context, keys.base_nonce.span());
    // The exporter secret is left out: the context is discarded after its one seal.
}

bool aead_seal(const Libcrypto& c, const HpkeAeadKeys& keys, ByteView aad, ByteView plaintext,
               std::vector<std::uint8_t>& ciphertext) {
    const EVP_CIPHER* cipher = chacha20_poly1305(c);
    if (cipher == nullptr || plaintext.size() > CHACHA20_POLY1305_MAX_PLAINTEXT ||
        aad.size() > MAX_UPDATE_BYTES) {
        return false;
    }
    const auto context = crypto::own<crypto::EvpCipherCtxPtr>(c, c.EVP_CIPHER_CTX_new());
    // Sequence 0: the nonce is the base nonce itself.
    if (!context || c.EVP_EncryptInit_ex2(context.get(), cipher, keys.key.data(),
                                          keys.base_nonce.data(), nullptr) != 1) {
        return false;
    }
    int written = 0;
    if (!aad.empty() && c.EVP_EncryptUpdate(context.get(), nullptr, &written, aad.data(),
                                            static_cast<int>(aad.size())) != 1) {
        return false;
    }

    ciphertext.resize(plaintext.size() + HPKE_TAG_BYTES);
    std::size_t done = 0;
    while (done < plaintext.size()) {
        const std::size_t chunk = std::min(plaintext.size() - done, MAX_UPDATE_BYTES);
        // A stream cipher writes exactly what it is given.
        if (c.EVP_EncryptUpdate(context.get(), ciphertext.data() + done, &written,
                                plaintext.data() + done, static_cast<int>(chunk)) != 1 ||
            static_cast<std::size_t>(written) != chunk) {
            return false;
        }
        done += chunk;
    }
    if (c.EVP_EncryptFinal_ex(context.get(), ciphertext.data() + done, &written) != 1 ||
        done + static_cast<std::size_t>(written) != plaintext.size()) {
        return false;
    }
    return c.EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, HPKE_TAG_BYTES,
                                 ciphertext.data() + plaintext.size()) == 1;
}

// A failed step leaves libcrypto's reasons on this thread's error queue; the caller
// only learns that the seal failed, so they are dropped rather than left for
// unrelated code to find.
template <class T>
std::optional<T> finish(const Libcrypto& c, bool ok, T&& value) {
    if (!ok) {
        c.ERR_clear_error();
        return std::nullopt;
    }
    return std::optional<T>(std::forward<T>(value));
}

}  // namespace

std::optional<SecretBytes<X25519_KEY_BYTES>> hpke_derive_private_key(const Libcrypto& c,
                                                                     KeyPairSeed ikm) {
    auto kdf = LabeledHkdf::create(c);
    SecretBytes<X25519_KEY_BYTES> private_key;
    const bool ok = kdf && derive_private_key(*kdf, ikm, private_key);
    return finish(c, ok, std::move(private_key));
}

std::optional<HpkeEncapsulation> hpke_encap_with_ikm(const Libcrypto& c,
                                                     X25519PublicKey recipient_key,
                                                     KeyPairSeed ikm_e) {
    auto kdf = LabeledHkdf::create(c);
    HpkeEncapsulation result;
    const bool ok = kdf && encap(c, *kdf, recipient_key, ikm_e, result);
    return finish(c, ok, std::move(result));
}

std::optional<HpkeAeadKeys> hpke_key_schedule_base(const Libcrypto& c,
                                                   std::span<const std::uint8_t, 32> shared_secret,
                                                   std::span<const std::uint8_t> info) {
    auto kdf = LabeledHkdf::create(c);
    HpkeAeadKeys keys;
    const bool ok = kdf && key_schedule_base(c, *kdf, shared_secret, info, keys);
    return finish(c, ok, std::move(keys));
}

std::optional<std::vector<std::uint8_t>> hpke_aead_seal(const Libcrypto& c,
                                                        const HpkeAeadKeys& keys,
                                                        std::span<const std::uint8_t> aad,
                                                        std::span<const std::uint8_t> plaintext) {
    std::vector<std::uint8_t> ciphertext;
    const bool ok = aead_seal(c, keys, aad, plaintext, ciphertext);
    return finish(c, ok, std::move(ciphertext));
}

std::optional<SealedReply> hpke_seal_with_ikm(const Libcrypto& c, X25519PublicKey recipient_key,
                                              KeyPairSeed ikm_e, std::span<const std::uint8_t> info,
                                              std::span<const std::uint8_t> aad,
                                              std::span<const std::uint8_t> plaintext) {
    auto kdf = LabeledHkdf::create(c);
    HpkeEncapsulation encapsulation;
    HpkeAeadKeys keys;
    SealedReply sealed;
    const bool ok = kdf && encap(c, *kdf, recipient_key, ikm_e, encapsulation) &&
                    key_schedule_base(c, *kdf, encapsulation.shared_secret.span(), info, keys) &&
                    aead_seal(c, keys, aad, plaintext, sealed.ciphertext);
    sealed.enc = encapsulation.enc;
    return finish(c, ok, std::move(sealed));
}

}  // namespace vornalt
