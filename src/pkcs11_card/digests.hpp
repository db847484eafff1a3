#pragma once
// The hashes the bridge computes itself before the card signs.
#include <array>
#include <cstdint>
#include <span>

#include "card/card.hpp"

namespace vornalt {

Bytes sha256(std::span<const std::uint8_t> data);
Bytes sha384(std::span<const std::uint8_t> data);

}  // namespace vornalt
