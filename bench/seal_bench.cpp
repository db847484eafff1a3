// One seal_to_phone of a 2 KiB plaintext against the two X25519 operations no seal
// can avoid: making the ephemeral key pair from raw bytes (which computes its public
// key) and the Diffie-Hellman derive. Both are timed in the same run, interleaved,
// so that frequency changes and noisy neighbours hit them alike.
//
// Usage: bench_seal [iterations]   (default 3000)
// The last line is machine-readable: "ratio <r>", r being the median over the
// iterations of (that iteration's seal / that iteration's X25519 pair).
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "recovery/seal.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

constexpr double TARGET_RATIO = 1.25;
constexpr std::size_t PLAINTEXT_BYTES = 2048;
constexpr int WARM_UP = 200;

// Keeps results alive so the compiler cannot drop the work.
std::uint64_t sink = 0;

struct Figures {
    std::vector<double> micros;

    void add(Clock::duration took) {
        micros.push_back(std::chrono::duration<double, std::micro>(took).count());
    }
    double min() const { return *std::ranges::min_element(micros); }
    double max() const { return *std::ranges::max_element(micros); }
    double median() {
        std::ranges::sort(micros);
        return micros[micros.size() / 2];
    }
};

bool seal_once(std::span<const std::uint8_t, 32> recipient, std::span<const std::uint8_t> info,
               std::span<const std::uint8_t> plaintext) {
    const auto sealed = vornalt::seal_to_phone(recipient, info, plaintext);
    if (!sealed) return false;
    sink += sealed->enc[0] + sealed->ciphertext.back();
    return true;
}

// The ephemeral side of the seal: a key from 32 raw bytes, and its public key.
bool x25519_key_pair(const std::array<std::uint8_t, 32>& private_key, PkeyPtr& key) {
    key.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(),
                                           private_key.size()));
    std::array<std::uint8_t, 32> public_key{};
    std::size_t size = public_key.size();
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &size) != 1) {
        return false;
    }
    sink += public_key[0];
    return true;
}

// The DH with the recipient's public key, done the cheapest way libcrypto offers.
bool x25519_derive(EVP_PKEY* own, std::span<const std::uint8_t, 32> peer_key) {
    const PkeyPtr peer(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_key.data(), peer_key.size()),
        EVP_PKEY_free);
    const PkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr), EVP_PKEY_CTX_free);
    std::array<std::uint8_t, 32> shared{};
    std::size_t size = shared.size();
    if (!peer || !context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer_ex(context.get(), peer.get(), 0) != 1 ||
        EVP_PKEY_derive(context.get(), shared.data(), &size) != 1) {
        return false;
    }
    sink += shared[0];
    return true;
}

void print_row(const char* name, Figures& figures) {
    const double median = figures.median();
    std::printf("%-34s %10.2f %10.2f %10.2f\n", name, figures.min(), median, figures.max());
}

}  // namespace

int main(int argc, char** argv) {
    const int iterations = argc > 1 ? std::atoi(argv[1]) : 3000;
    if (iterations <= 0) {
        std::fprintf(stderr, "usage: bench_seal [iterations]\n");
        return 2;
    }

    std::array<std::uint8_t, 32> recipient_private{};
    std::array<std::uint8_t, 32> ephemeral_private{};
    RAND_bytes(recipient_private.data(), 32);
    RAND_bytes(ephemeral_private.data(), 32);
    PkeyPtr recipient_key(nullptr, EVP_PKEY_free);
    if (!x25519_key_pair(recipient_private, recipient_key)) return 1;
    std::array<std::uint8_t, 32> recipient{};
    std::size_t size = recipient.size();
    EVP_PKEY_get_raw_public_key(recipient_key.get(), recipient.data(), &size);

    const std::string label = "vornalt::recovery::reply::v1";
    std::vector<std::uint8_t> info(label.begin(), label.end());
    info.resize(info.size() + 16, 0x5a);
    const std::vector<std::uint8_t> plaintext(PLAINTEXT_BYTES, 0x41);

    Figures seal, key_pair, derive, both;
    PkeyPtr ephemeral(nullptr, EVP_PKEY_free);
    for (int i = -WARM_UP; i < iterations; ++i) {
        // Alternate the order so that neither side always runs on a warm cache.
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (i % 2 == 0)) {
                const auto start = Clock::now();
                if (!seal_once(recipient, info, plaintext)) return 1;
                if (i >= 0) seal.add(Clock::now() - start);
            } else {
                const auto start = Clock::now();
                if (!x25519_key_pair(ephemeral_private, ephemeral)) return 1;
                const auto middle = Clock::now();
                if (!x25519_derive(ephemeral.get(), recipient)) return 1;
                const auto end = Clock::now();
                if (i >= 0) {
                    key_pair.add(middle - start);
                    derive.add(end - middle);
                    both.add(end - start);
                }
            }
        }
    }

    std::printf("bench_seal: %d iterations, %zu-byte plaintext, times in microseconds\n",
                iterations, PLAINTEXT_BYTES);
    // Each seal is paired with the X25519 pair timed right beside it, so a slow
    // stretch of the machine slows both sides of a pair; the median of the pairs'
    // ratios is the headline figure.
    std::vector<double> paired;
    paired.reserve(seal.micros.size());
    for (std::size_t i = 0; i < seal.micros.size(); ++i) {
        paired.push_back(seal.micros[i] / both.micros[i]);
    }
    std::ranges::sort(paired);
    const double ratio = paired[paired.size() / 2];

    std::printf("%-34s %10s %10s %10s\n", "figure", "min", "median", "max");
    print_row("seal_to_phone", seal);
    print_row("x25519 key pair from raw bytes", key_pair);
    print_row("x25519 derive", derive);
    print_row("x25519 both (the floor)", both);
    std::printf("ratio of minima %.3f\n", seal.min() / both.min());
    std::printf("ratio of medians %.3f\n", seal.median() / both.median());
    std::printf("checksum %llu\n", static_cast<unsigned long long>(sink));
    std::printf("target: ratio <= %.2f (%s)\n", TARGET_RATIO,
                ratio <= TARGET_RATIO ? "met" : "missed");
    std::printf("ratio %.3f\n", ratio);
    return 0;
}
