// The HPKE suite against RFC 9180 Appendix A.2.1 (mode_base, DHKEM(X25519,
// HKDF-SHA256), HKDF-SHA256, ChaCha20Poly1305), step by step and whole.
#include "recovery/hpke.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

#include "recovery/hex_for_tests.hpp"

namespace vornalt {
namespace {

using test::from_hex;
using test::hex_of;

template <std::size_t N>
std::array<std::uint8_t, N> fixed(std::string_view hex) {
    const auto bytes = from_hex(hex);
    std::array<std::uint8_t, N> out{};
    EXPECT_EQ(bytes.size(), N) << hex;
    std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
    return out;
}

struct Rfc9180A21 {
    const std::array<std::uint8_t, 32> ikm_e =
        fixed<32>("909a9b35d3dc4713a5e72a4da274b55d3d3821a37e5d099e74a647db583a904b");
    const std::array<std::uint8_t, 32> ikm_r =
        fixed<32>("1ac01f181fdf9f352797655161c58b75c656a6cc2716dcb66372da835542e1df");
    const std::array<std::uint8_t, 32> pk_rm =
        fixed<32>("4310ee97d88cc1f088a5576c77ab0cf5c3ac797f3d95139c6c84b5429c59662a");
    const std::vector<std::uint8_t> info = from_hex("4f6465206f6e2061204772656369616e2055726e");
    const std::vector<std::uint8_t> plaintext =
        from_hex("4265617574792069732074727574682c20747275746820626561757479");
    const std::vector<std::uint8_t> aad = from_hex("436f756e742d30");
};

std::string public_key_of(std::span<const std::uint8_t, 32> private_key) {
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), 32),
        EVP_PKEY_free);
    std::array<std::uint8_t, 32> public_key{};
    std::size_t size = public_key.size();
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &size) != 1) return "";
    return hex_of(public_key);
}

class HpkeRfcVector : public ::testing::Test {
protected:
    void SetUp() override {
        auto loaded = crypto::libcrypto();
        ASSERT_TRUE(loaded) << loaded.error();
        c = *loaded;
    }
    Rfc9180A21 v;
    const crypto::Libcrypto* c = nullptr;
};

TEST_F(HpkeRfcVector, DeriveKeyPairGivesTheEphemeralPrivateKey) {
    const auto sk_em = hpke_derive_private_key(*c, v.ikm_e);
    ASSERT_TRUE(sk_em);
    EXPECT_EQ(hex_of(sk_em->span()),
              "f4ec9b33b792c372c1d2c2063507b684ef925b8c75a42dbcbf57d63ccd381600");
}

TEST_F(HpkeRfcVector, DeriveKeyPairGivesTheRecipientKeyPair) {
    const auto sk_rm = hpke_derive_private_key(*c, v.ikm_r);
    ASSERT_TRUE(sk_rm);
    EXPECT_EQ(public_key_of(sk_rm->span()), hex_of(v.pk_rm));
}

TEST_F(HpkeRfcVector, EncapGivesEncAndSharedSecret) {
    const auto encapsulation = hpke_encap_with_ikm(*c, v.pk_rm, v.ikm_e);
    ASSERT_TRUE(encapsulation);
    EXPECT_EQ(hex_of(encapsulation->enc),
              "1afa08d3dec047a643885163f1180476fa7ddb54c6a8029ea33f95796bf2ac4a");
    EXPECT_EQ(hex_of(encapsulation->shared_secret.span()),
              "0bbe78490412b4bbea4812666f7916932b828bba79942424abb65244930d69a7");
}

TEST_F(HpkeRfcVector, KeyScheduleGivesKeyAndBaseNonce) {
    const auto shared_secret =
        fixed<32>("0bbe78490412b4bbea4812666f7916932b828bba79942424abb65244930d69a7");
    const auto keys = hpke_key_schedule_base(*c, shared_secret, v.info);
    ASSERT_TRUE(keys);
    EXPECT_EQ(hex_of(keys->key.span()),
              "ad2744de8e17f4ebba575b3f5f5a8fa1f69c2a07f6e7500bc60ca6e3e3ec1c91");
    EXPECT_EQ(hex_of(keys->base_nonce.span()), "5c4d98150661b848853b547f");
}

TEST_F(HpkeRfcVector, SealWithIkmGivesEncAndCiphertext) {
    const auto sealed = hpke_seal_with_ikm(*c, v.pk_rm, v.ikm_e, v.info, v.aad, v.plaintext);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(hex_of(sealed->enc),
              "1afa08d3dec047a643885163f1180476fa7ddb54c6a8029ea33f95796bf2ac4a");
    EXPECT_EQ(hex_of(sealed->ciphertext),
              "1c5250d8034ec2b784ba2cfd69dbdb8af406cfe3ff938e131f0def8c8b60b4db21993c62ce81883d2d"
              "d1b51a28");
}

}  // namespace
}  // namespace vornalt
