#pragma once
// Turning the bytes a middleware reports (reader names, labels) into text.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vornalt {

// The bytes as UTF-8 text, each maximal invalid subpart replaced by U+FFFD.
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

// The text without Unicode white space at either end. Expects valid UTF-8.
std::string_view trim_white_space(std::string_view text);

}  // namespace vornalt
