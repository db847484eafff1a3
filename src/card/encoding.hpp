#pragma once
// Text forms of binary values shared by both card backends and the recovery.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "card/bridge_error.hpp"

namespace vornalt {

// Two lowercase hex digits per byte, no prefix, no separators.
std::string to_hex(std::span<const std::uint8_t> bytes);

// RFC 4648 standard alphabet with "=" padding, no line breaks.
std::string encode_base64(std::span<const std::uint8_t> bytes);

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The value of one ASCII hex digit of either case, or -1.
int hex_digit_value(char c);

// Pairs of hex digits of either case, high nibble first, into out (out.size() * 2
// digits). False, with out unspecified, when a character is not a hex digit.
bool decode_hex_into(std::string_view text, std::span<std::uint8_t> out);

// The text without Unicode white space at either end. Only well-formed UTF-8 white
// space is taken away; any other byte ends the trim.
std::string_view trim_white_space(std::string_view text);

inline constexpr std::string_view BAD_CHALLENGE_MESSAGE =
    "challenge must be 32 bytes (64 hex chars)";

// Trims Unicode white space at both ends, strips repeated lowercase "0x", and
// accepts exactly 64 hex digits of either case.
Result<std::array<std::uint8_t, 32>> parse_challenge(std::string_view text);

}  // namespace vornalt
