#pragma once
// One-shot SHA-256 and SHA-384 of public data.
#include <array>
#include <cstdint>
#include <span>

#include "crypto/libcrypto.hpp"

namespace vornalt::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha384Digest = std::array<std::uint8_t, 48>;

// Only memory exhaustion can make these fail; it is thrown as std::bad_alloc, as any
// allocation's would be.
Sha256Digest sha256(const Libcrypto& functions, std::span<const std::uint8_t> data);
Sha384Digest sha384(const Libcrypto& functions, std::span<const std::uint8_t> data);

}  // namespace vornalt::crypto
