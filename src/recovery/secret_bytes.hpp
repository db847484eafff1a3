#pragma once
// Fixed-size secret bytes that are wiped when their owner dies, copies included.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/wipe.hpp"

namespace vornalt {

template <std::size_t N>
class SecretBytes {
public:
    SecretBytes() = default;
    SecretBytes(const SecretBytes&) = default;
    SecretBytes& operator=(const SecretBytes&) = default;
    ~SecretBytes() { crypto::wipe(bytes_.data(), N); }

    std::span<std::uint8_t, N> span() { return bytes_; }
    std::span<const std::uint8_t, N> span() const { return bytes_; }
    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    static constexpr std::size_t size() { return N; }

private:
    std::array<std::uint8_t, N> bytes_{};
};

}  // namespace vornalt
