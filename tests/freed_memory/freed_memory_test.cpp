// Every block of heap memory released while a watch is on is searched for the watched
// secrets before it goes back: memory released by C++ code (operator delete) and by
// libcrypto (its allocator, replaced before its first allocation). A secret found there
// was freed without being wiped. Copies on the stack are out of this test's sight.
#include <gtest/gtest.h>
#include <malloc.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string_view>

#include "card/mock_card.hpp"
#include "crypto/libcrypto.hpp"
#include "crypto/wipe.hpp"
#include "recovery/hex_for_tests.hpp"
#include "recovery/hpke.hpp"
#include "recovery/run_recovery.hpp"
#include "recovery/secret_bytes.hpp"
#include "recovery/wiped_text.hpp"
#include "support/recovery_requests.hpp"

namespace {

// What is watched: fixed storage, so that the watch itself allocates nothing.
struct Watched {
    std::array<std::uint8_t, 64> bytes{};
    std::size_t size = 0;
    const char* name = "";
    bool found = false;
};
std::array<Watched, 8> watched;
std::size_t watched_count = 0;
bool watching = false;

void search(const void* block, std::size_t size) {
    if (!watching || block == nullptr) return;
    const auto* begin = static_cast<const std::uint8_t*>(block);
    for (std::size_t k = 0; k < watched_count; ++k) {
        Watched& w = watched[k];
        if (std::search(begin, begin + size, w.bytes.begin(), w.bytes.begin() + w.size) !=
            begin + size) {
            w.found = true;
        }
    }
}

void watch(const char* name, std::span<const std::uint8_t> bytes) {
    Watched& w = watched.at(watched_count++);
    std::copy(bytes.begin(), bytes.end(), w.bytes.begin());
    w.size = bytes.size();
    w.name = name;
}

void watch(const char* name, std::string_view text) {
    watch(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void clear_watch() {
    watching = false;
    watched_count = 0;
    watched = {};
}

::testing::AssertionResult nothing_found() {
    auto result = ::testing::AssertionSuccess();
    bool any = false;
    for (std::size_t k = 0; k < watched_count; ++k) {
        if (watched[k].found) {
            if (!any) result = ::testing::AssertionFailure() << "left in freed memory:";
            any = true;
            result << " " << watched[k].name;
        }
    }
    return result;
}

// libcrypto's allocator: each block carries its size in front of it.
constexpr std::size_t HEADER = 16;

void* crypto_malloc(std::size_t size, const char* /*file*/, int /*line*/) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + HEADER));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &size, sizeof size);
    return block + HEADER;
}

void crypto_free(void* memory, const char* /*file*/, int /*line*/) {
    if (memory == nullptr) return;
    auto* block = static_cast<unsigned char*>(memory) - HEADER;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    search(memory, size);
    std::free(block);
}

void* crypto_realloc(void* memory, std::size_t size, const char* file, int line) {
    void* moved = crypto_malloc(size, file, line);
    if (moved == nullptr || memory == nullptr) return moved;
    std::size_t old_size = 0;
    std::memcpy(&old_size, static_cast<unsigned char*>(memory) - HEADER, sizeof old_size);
    std::memcpy(moved, memory, std::min(old_size, size));
    crypto_free(memory, file, line);
    return moved;
}

using vornalt::test::from_hex;

// RFC 9180 Appendix A.2.1: the sender's values of a seal.
struct Rfc9180A21 {
    std::vector<std::uint8_t> ikm_e =
        from_hex("909a9b35d3dc4713a5e72a4da274b55d3d3821a37e5d099e74a647db583a904b");
    std::vector<std::uint8_t> pk_rm =
        from_hex("4310ee97d88cc1f088a5576c77ab0cf5c3ac797f3d95139c6c84b5429c59662a");
    std::vector<std::uint8_t> info = from_hex("4f6465206f6e2061204772656369616e2055726e");
    std::vector<std::uint8_t> plaintext =
        from_hex("4265617574792069732074727574682c20747275746820626561757479");
    std::vector<std::uint8_t> sk_em =
        from_hex("f4ec9b33b792c372c1d2c2063507b684ef925b8c75a42dbcbf57d63ccd381600");
    std::vector<std::uint8_t> shared_secret =
        from_hex("0bbe78490412b4bbea4812666f7916932b828bba79942424abb65244930d69a7");
    std::vector<std::uint8_t> key =
        from_hex("ad2744de8e17f4ebba575b3f5f5a8fa1f69c2a07f6e7500bc60ca6e3e3ec1c91");
    std::vector<std::uint8_t> base_nonce = from_hex("5c4d98150661b848853b547f");
};

// X25519(private_key, public_key) by libcrypto itself: the value the KEM's key
// derivation starts from, which the RFC does not list.
std::vector<std::uint8_t> x25519(std::span<const std::uint8_t> private_key,
                                 std::span<const std::uint8_t> public_key) {
    EVP_PKEY* own = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), 32);
    EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, public_key.data(), 32);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(own, nullptr);
    std::vector<std::uint8_t> shared(32);
    std::size_t size = shared.size();
    const bool ok = own != nullptr && peer != nullptr && context != nullptr &&
                    EVP_PKEY_derive_init(context) == 1 &&
                    EVP_PKEY_derive_set_peer(context, peer) == 1 &&
                    EVP_PKEY_derive(context, shared.data(), &size) == 1 && size == 32;
    EVP_PKEY_CTX_free(context);
    EVP_PKEY_free(peer);
    EVP_PKEY_free(own);
    if (!ok) shared.clear();
    return shared;
}

// Keeps the compiler from leaving out a heap block that is written and freed unread.
void keep(const void* memory) {
    asm volatile("" : : "r"(memory) : "memory");
}

class FreedMemory : public ::testing::Test {
protected:
    void TearDown() override { clear_watch(); }
};

TEST_F(FreedMemory, SealingLeavesNoKeyMaterialBehind) {
    const auto loaded = vornalt::crypto::libcrypto();
    ASSERT_TRUE(loaded) << loaded.error();
    const Rfc9180A21 v;
    const auto dh = x25519(v.sk_em, v.pk_rm);
    ASSERT_EQ(dh.size(), 32u);
    // The seed and the X25519 value pass through the bridge's own buffers (the labelled
    // input key material), which only its wipe clears; the others are libcrypto's to wipe.
    watch("the ephemeral key's seed", v.ikm_e);
    watch("the X25519 shared value", dh);
    watch("the ephemeral private key", v.sk_em);
    watch("the shared secret", v.shared_secret);
    watch("the AEAD key", v.key);
    watch("the base nonce", v.base_nonce);
    watching = true;
    const auto sealed = vornalt::hpke_seal_with_ikm(
        **loaded, std::span<const std::uint8_t, 32>(v.pk_rm.data(), 32),
        std::span<const std::uint8_t, 32>(v.ikm_e.data(), 32), v.info, {}, v.plaintext);
    watching = false;
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(nothing_found());
}

// The control: a copy freed without wiping is found, whichever heap it goes back to, so
// that nothing found above means nothing left.
TEST_F(FreedMemory, AnUnwipedCopyFreedOnPurposeIsFound) {
    const Rfc9180A21 v;
    watch("the AEAD key", v.key);
    watching = true;
    {
        const std::vector<std::uint8_t> copy(v.key);
        keep(copy.data());
    }
    watching = false;
    EXPECT_FALSE(nothing_found()) << "a copy freed by operator delete";

    clear_watch();
    watch("the AEAD key", v.key);
    watching = true;
    void* copy = OPENSSL_malloc(v.key.size());
    ASSERT_NE(copy, nullptr);
    std::memcpy(copy, v.key.data(), v.key.size());
    OPENSSL_free(copy);
    watching = false;
    EXPECT_FALSE(nothing_found()) << "a copy freed by libcrypto";
}

// The bridge's own wiping, and the owners that use it, on memory this test can see.
TEST_F(FreedMemory, TheBridgesWipeClearsWhatItsOwnersHold) {
    const Rfc9180A21 v;
    const std::string_view text_secret = "a reply text longer than a short string's room";
    watch("the AEAD key", v.key);
    watch("the text", text_secret);
    watching = true;
    {
        std::vector<std::uint8_t> copy(v.key);
        keep(copy.data());
        vornalt::crypto::wipe(copy.data(), copy.size());
    }
    void* copy = OPENSSL_malloc(v.key.size());
    ASSERT_NE(copy, nullptr);
    std::memcpy(copy, v.key.data(), v.key.size());
    vornalt::crypto::wipe(copy, v.key.size());
    OPENSSL_free(copy);
    {
        auto secret = std::make_unique<vornalt::SecretBytes<32>>();
        std::ranges::copy(v.key, secret->data());
        keep(secret.get());
    }
    {
        vornalt::WipedText text(text_secret);
        text += text_secret;  // the buffer it grows out of goes back wiped too
        keep(text.data());
    }
    watching = false;
    EXPECT_TRUE(nothing_found());
}

// The reply's plaintext holds the card's evidence in the clear; its serialised form is
// the only place where a member's name stands next to its value.
TEST_F(FreedMemory, TheReplysPlaintextIsWipedOnceSealed) {
    const vornalt::MockCard card;
    const vornalt::ConfirmFn confirm = [](const std::string&, const std::string&) {
        return vornalt::Result<bool>(true);
    };
    const auto request = vornalt::test::valid_recovery_request();
    watch("the reply's plaintext", R"("alg":"mock","signedChallenge":")");
    watching = true;
    const auto reply = vornalt::run_recovery(request, card, confirm);
    watching = false;
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_TRUE(nothing_found());
}

}  // namespace

// The C++ heap, on malloc, its released blocks searched before the memory goes back.
void* operator new(std::size_t size) {
    if (void* memory = std::malloc(size != 0 ? size : 1)) return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* memory) noexcept {
    if (memory != nullptr) search(memory, malloc_usable_size(memory));
    std::free(memory);
}
void operator delete(void* memory, std::size_t size) noexcept {
    search(memory, size);
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    operator delete(memory);
}
void operator delete[](void* memory, std::size_t size) noexcept {
    operator delete(memory, size);
}

int main(int argc, char** argv) {
    // Before anything of libcrypto's runs; it refuses once it has allocated.
    if (CRYPTO_set_mem_functions(crypto_malloc, crypto_realloc, crypto_free) != 1) {
        std::fputs("libcrypto allocated before main\n", stderr);
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
