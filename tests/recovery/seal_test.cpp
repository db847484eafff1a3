// seal_to_phone: refusals, freshness, output sizes, a failing random source, and
// opening by an independent RFC 9180 implementation (tests/support/hpke_open.mjs).
#include "recovery/seal.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "card/error_codes.hpp"
#include "recovery/hex_for_tests.hpp"

namespace vornalt {
namespace {

using test::from_hex;
using test::hex_of;

using Bytes = std::vector<std::uint8_t>;

// A raw X25519 key pair held as two fixed 32-byte arrays, so the public half converts directly to
// the 32-extent span seal_to_phone takes and the private half can be printed as hex for the
// reference opener.
struct RecipientKeyPair {
    std::array<std::uint8_t, 32> private_key{};
    std::array<std::uint8_t, 32> public_key{};
};

// Draws 32 random bytes as the private key, has OpenSSL build an X25519 key from them, and reads
// back the raw public key. Failures are recorded with EXPECT rather than ASSERT, so the caller
// still gets the pair with whatever the arrays then hold.
RecipientKeyPair fresh_recipient() {
    RecipientKeyPair pair;
    EXPECT_EQ(RAND_bytes(pair.private_key.data(), 32), 1);
    // EVP_PKEY_free as the deleter releases the OpenSSL key on every path out of the function.
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, pair.private_key.data(), 32),
        EVP_PKEY_free);
    // size is in/out: the buffer capacity going in, the number of bytes written coming out.
    std::size_t size = pair.public_key.size();
    EXPECT_TRUE(key && EVP_PKEY_get_raw_public_key(key.get(), pair.public_key.data(), &size) == 1);
    return pair;
}

// Copies the characters byte for byte, with no terminator, so labels and JSON can be used directly
// as info or plaintext.
Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The reply's sealing info: the reply label followed by the 16-byte pairingSessionId.
Bytes reply_info(std::string_view pairing_session_id_hex) {
    // The label is 28 bytes; with the 32-digit session id decoded to 16 bytes, the info comes to
    // 44 bytes.
    Bytes info = bytes_of("vornalt::recovery::reply::v1");
    const Bytes session = from_hex(pairing_session_id_hex);
    info.insert(info.end(), session.begin(), session.end());
    return info;
}

// Only the recipient key varies; the plaintext and info are well formed. So each refusal must come
// from the key, and the result must be bad_request with this exact message.
TEST(SealToPhone, RefusesRecipientKeysOfSmallOrder) {
    const std::string_view small_order_keys[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",  // u = 0
        "0100000000000000000000000000000000000000000000000000000000000000",  // u = 1
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
        "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",  // order 8
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // u = p - 1
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // u = p
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // u = p + 1
    };
    const Bytes plaintext = bytes_of("{}");
    for (const std::string_view key_hex : small_order_keys) {
        const Bytes key = from_hex(key_hex);
        // The 32-extent span requires the decoded key to be exactly 32 bytes; every entry is 64
        // hex digits.
        const auto sealed =
            seal_to_phone(std::span<const std::uint8_t, 32>(key.data(), 32),
                          reply_info("00112233445566778899aabbccddeeff"), plaintext);
        // ASSERT stops at the first key that seals, because calling error() on a successful result
        // would be invalid.
        ASSERT_FALSE(sealed) << key_hex;
        EXPECT_EQ(sealed.error(),
                  (BridgeError{code::bad_request, "ephX25519Pub cannot be sealed to"}))
            << key_hex;
    }
}

TEST(SealToPhone, CiphertextIsThePlaintextLengthPlusTheTag) {
    const RecipientKeyPair recipient = fresh_recipient();
    // 0, 1 and 2048 cover empty, single-byte and multi-block input; the ciphertext is always the
    // input plus a 16-byte tag, for example 2048 becomes 2064. An empty info {} is passed
    // throughout.
    for (const std::size_t plaintext_size : {0, 1, 2048}) {
        const Bytes plaintext(plaintext_size, 0x41);
        const auto sealed = seal_to_phone(recipient.public_key, {}, plaintext);
        ASSERT_TRUE(sealed) << plaintext_size;
        EXPECT_EQ(sealed->ciphertext.size(), plaintext_size + 16);
        // Checked at compile time: enc is a std::array of exactly 32 bytes, not a variable-length
        // buffer.
        static_assert(std::tuple_size_v<decltype(sealed->enc)> == 32);
    }
}

// The same plaintext is sealed twice to the same recipient; both the encapsulated key and the
// ciphertext must differ between the two seals.
TEST(SealToPhone, EverySealHasAFreshEphemeralKey) {
    const RecipientKeyPair recipient = fresh_recipient();
    const Bytes plaintext = bytes_of("the same reply");
    const auto first = seal_to_phone(recipient.public_key, {}, plaintext);
    const auto second = seal_to_phone(recipient.public_key, {}, plaintext);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->enc, second->enc);
    EXPECT_NE(first->ciphertext, second->ciphertext);
}

// The random source is injected as a callable that fills a byte span and reports success. One that
// always returns false must produce the internal error and no sealed reply.
TEST(SealToPhone, AFailedRandomSourceSealsNothing) {
    const RecipientKeyPair recipient = fresh_recipient();
    const auto sealed = seal_with_random_source([](std::span<std::byte>) { return false; },
                                                recipient.public_key, {}, bytes_of("reply"));
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error(),
              (BridgeError{code::internal, "the operating system's random source failed"}));
}

#if !defined(_WIN32)
// Runs the independent opener; its exit status, and the plaintext as hex on success.
struct Opened {
    // -1 stands for either popen failing or the child not exiting normally; no case accepts it.
    int exit_status = -1;
    std::string plaintext_hex;
};

// The node executable and the script path are single-quoted. The hex arguments are private key,
// info, enc and ciphertext. Info is quoted so that empty info still arrives as an empty argument
// instead of vanishing.
Opened open_with_reference(const RecipientKeyPair& recipient, std::span<const std::uint8_t> info,
                           const SealedReply& sealed) {
    const std::string command = std::string("'") + VORNALT_NODE_EXE + "' '" + VORNALT_TESTS_DIR +
                                "/support/hpke_open.mjs' " + hex_of(recipient.private_key) + " '" +
                                hex_of(info) + "' " + hex_of(sealed.enc) + " " +
                                hex_of(sealed.ciphertext);
    Opened opened;
    FILE* pipe = popen(command.c_str(), "r");
    // On popen failure the default -1 status is returned, and it fails both the opening and the
    // refusing expectations.
    if (pipe == nullptr) return opened;
    std::array<char, 4096> chunk;
    // Reads the child's stdout until fread returns 0 at end of stream; stderr is not captured.
    while (const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe)) {
        opened.plaintext_hex.append(chunk.data(), got);
    }
    const int status = pclose(pipe);
    // WEXITSTATUS is only meaningful after a normal exit; a child killed by a signal maps to -1.
    opened.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Drops the single trailing newline so the output compares equal to hex_of(plaintext).
    if (!opened.plaintext_hex.empty() && opened.plaintext_hex.back() == '\n') {
        opened.plaintext_hex.pop_back();
    }
    return opened;
}

// Each case seals under one info and opens under another. Identical info must open and return the
// plaintext. Any difference, even the last session byte ff against fe, must be refused.
TEST(SealToPhone, OpensWithAnIndependentImplementationOnlyUnderTheSameInfo) {
    struct Case {
        std::string_view name;
        Bytes seal_info;
        Bytes open_info;
        bool opens;
    };
    const Case cases[] = {
        {"reply info", reply_info("00112233445566778899aabbccddeeff"),
         reply_info("00112233445566778899aabbccddeeff"), true},
        {"other pairingSessionId", reply_info("00112233445566778899aabbccddeeff"),
         reply_info("00112233445566778899aabbccddeefe"), false},
        {"empty info", {}, {}, true},
        {"empty info opened with reply info",
         {},
         reply_info("00112233445566778899aabbccddeeff"),
         false},
    };
    // One recipient serves all cases, so only the info differs between them.
    const RecipientKeyPair recipient = fresh_recipient();
    // Longer than one ChaCha20 block and than one Poly1305 chunk many times over.
    Bytes plaintext = bytes_of(R"({"signature":"c2ln","alg":"ES384","certChain":[)");
    while (plaintext.size() < 2500) plaintext.push_back('A');
    // The prefix padded with 'A' to 2500 bytes plus the closing "]}" gives a 2502-byte plaintext.
    plaintext.insert(plaintext.end(), {']', '}'});
    for (const Case& c : cases) {
        const auto sealed = seal_to_phone(recipient.public_key, c.seal_info, plaintext);
        ASSERT_TRUE(sealed) << c.name;
        // Opened under c.open_info, which may differ from the seal_info used just above.
        const Opened opened = open_with_reference(recipient, c.open_info, *sealed);
        if (c.opens) {
            EXPECT_EQ(opened.exit_status, 0) << c.name;
            EXPECT_EQ(opened.plaintext_hex, hex_of(plaintext)) << c.name;
        } else {
            // 1 is the opener's "does not open"; anything else is a broken harness.
            EXPECT_EQ(opened.exit_status, 1) << c.name;
            // A refused opening must also print nothing on stdout.
            EXPECT_EQ(opened.plaintext_hex, "") << c.name;
        }
    }
}

#endif

}  // namespace
}  // namespace vornalt
