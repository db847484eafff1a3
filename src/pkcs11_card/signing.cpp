#include "pkcs11_card/signing.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "card/encoding.hpp"
#include "card/error_codes.hpp"
#include "crypto/digests.hpp"
#include "pkcs11_card/card_files.hpp"
#include "pkcs11_card/card_signature.hpp"
#include "pkcs11_card/ecdsa_der.hpp"
#include "pkcs11_card/object_search.hpp"
#include "pkcs11_card/object_values.hpp"
#include "pkcs11_card/pin_outcome.hpp"

namespace vornalt {

namespace {

constexpr std::string_view AUTHENTICATION_KEY_LABEL = "Authentication";

// DER of DigestInfo for SHA-256 up to the digest itself (RFC 8017, 9.2).
constexpr std::array<std::uint8_t, 19> SHA256_DIGEST_INFO_PREFIX = {
    0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
    0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// DER of the object identifier 1.3.132.0.34: the curve secp384r1 (NIST P-384).
constexpr std::array<std::uint8_t, 7> SECP384R1_OID_DER = {0x06, 0x05, 0x2b, 0x81,
                                                           0x04, 0x00, 0x22};

constexpr std::string_view ALG_ECDSA_SHA256 = "ecdsa-sha256";
constexpr std::string_view ALG_ECDSA_SHA384 = "ecdsa-sha384";
constexpr std::string_view ALG_RSA = "sha256-rsa-pkcs1v15";

// The user's login on a session. It has no destructor of its own: a login that is
// not ended by log_out() ends when the session closes, which its caller owns.
class UserLogin {
public:
    // The PIN is the middleware's business: it asks the user on its protected path.
    static Pkcs11Result<UserLogin> log_in(const CardSession& session) {
        if (auto logged_in = session.context().call("Login", &CK_FUNCTION_LIST::C_Login,
                                                    session.handle(), CK_USER_TYPE{CKU_USER},
                                                    CK_UTF8CHAR_PTR{nullptr}, CK_ULONG{0});
            !logged_in) {
            return std::unexpected(logged_in.error());
        }
        return UserLogin(session);
    }

    // A failed logout changes nothing for a signature already made.
    void log_out() const {
        (void)session_.context().call("Logout", &CK_FUNCTION_LIST::C_Logout, session_.handle());
    }

private:
    explicit UserLogin(const CardSession& session) : session_(session) {}
    const CardSession& session_;
};

struct SignedChallenge {
    Bytes signature;
    std::string_view alg;
};

bool is_elliptic_curve_key(const CardSession& session, CK_OBJECT_HANDLE key) {
    const auto value = read_attribute(session, key, CKA_KEY_TYPE);
    if (!value || value->size() != sizeof(CK_KEY_TYPE)) return false;
    CK_KEY_TYPE key_type = 0;
    std::copy(value->begin(), value->end(), reinterpret_cast<std::uint8_t*>(&key_type));
    return key_type == CKK_EC;
}

bool is_p384_key(const CardSession& session, CK_OBJECT_HANDLE key) {
    const auto parameters = read_attribute(session, key, CKA_EC_PARAMS);
    if (!parameters) return false;
    return std::ranges::search(*parameters, SECP384R1_OID_DER).begin() != parameters->end();
}

Result<SignedChallenge> sign_ecdsa(const crypto::Libcrypto& libcrypto, const CardSession& session,
                                   CK_OBJECT_HANDLE key, std::span<const std::uint8_t> challenge) {
    const bool p384 = is_p384_key(session, key);
    Bytes digest;
    if (p384) {
        const auto hash = crypto::sha384(libcrypto, challenge);
        digest.assign(hash.begin(), hash.end());
    } else {
        const auto hash = crypto::sha256(libcrypto, challenge);
        digest.assign(hash.begin(), hash.end());
    }
    auto signature = sign_on_card(session, key, CKM_ECDSA, digest);
    if (!signature) return fail(code::sign, "C_Sign (ECDSA) failed: " + signature.error().text());
    // r and s are the same size: an odd count is no ECDSA signature, and passing it on
    // raw would hand the caller bytes no verifier accepts under an ECDSA name.
    if (signature->size() % 2 != 0) {
        return fail(code::sign, "C_Sign (ECDSA) failed: the card's signature has an odd length (" +
                                    std::to_string(signature->size()) + " bytes)");
    }
    return SignedChallenge{ecdsa_raw_to_der(*signature),
                           p384 ? ALG_ECDSA_SHA384 : ALG_ECDSA_SHA256};
}

// The card hashes and pads itself; cards that cannot are given the DigestInfo to pad.
Result<SignedChallenge> sign_rsa(const crypto::Libcrypto& libcrypto, const CardSession& session,
                                 CK_OBJECT_HANDLE key, std::span<const std::uint8_t> challenge) {
    auto hashed_by_card = sign_on_card(session, key, CKM_SHA256_RSA_PKCS, challenge);
    if (hashed_by_card) return SignedChallenge{std::move(*hashed_by_card), ALG_RSA};

    Bytes digest_info(SHA256_DIGEST_INFO_PREFIX.begin(), SHA256_DIGEST_INFO_PREFIX.end());
    const auto digest = crypto::sha256(libcrypto, challenge);
    digest_info.insert(digest_info.end(), digest.begin(), digest.end());
    auto padded_by_card = sign_on_card(session, key, CKM_RSA_PKCS, digest_info);
    if (padded_by_card) return SignedChallenge{std::move(*padded_by_card), ALG_RSA};
    return fail(code::sign, "C_Sign failed (SHA256-RSA: " + hashed_by_card.error().text() +
                                "; raw-RSA fallback: " + padded_by_card.error().text() + ")");
}

}  // namespace

Result<SignatureResult> sign_with_authentication_key(
    const CardSession& session, const std::array<std::uint8_t, 32>& challenge) {
    // The digests need libcrypto: without it the user is not asked for the PIN at all.
    const auto libcrypto = crypto::libcrypto();
    if (!libcrypto) return fail(code::internal, libcrypto.error());
    auto login = UserLogin::log_in(session);
    if (!login) {
        const std::string text = login.error().text();
        return fail(classify_pin_failure(text), "PIN authentication failed: " + text);
    }

    auto key = find_first_object(session, CKO_PRIVATE_KEY, AUTHENTICATION_KEY_LABEL);
    if (!key) return fail(code::key, key.error());
    if (!*key) return fail(code::key_not_found, "Authentication private key not found on the card");

    auto signed_challenge = is_elliptic_curve_key(session, **key)
                                ? sign_ecdsa(**libcrypto, session, **key, challenge)
                                : sign_rsa(**libcrypto, session, **key, challenge);
    if (!signed_challenge) return std::unexpected(signed_challenge.error());

    auto chain = read_certificate_chain(session);
    if (!chain) return std::unexpected(chain.error());

    login->log_out();
    return SignatureResult{
        .signature = to_hex(signed_challenge->signature),
        .signedChallenge = to_hex(challenge),
        .alg = std::string(signed_challenge->alg),
        .certChain = std::move(*chain),
    };
}

}  // namespace vornalt
