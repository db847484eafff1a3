#pragma once
// Turning the bytes and messages a middleware reports (reader names, labels) into text.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vornalt {

// The bytes as UTF-8 text, each maximal invalid subpart replaced by U+FFFD.
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

// A blank-padded text field of the middleware's (a label, a description) as text
// without the padding or any other white space at its ends.
std::string padded_field_text(std::span<const std::uint8_t> field);

// The text with A-Z turned into a-z and every other byte kept, for matching the
// middleware's messages whatever their case.
std::string lowercase_ascii(std::string_view text);

}  // namespace vornalt
