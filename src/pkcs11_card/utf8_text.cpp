#include "pkcs11_card/utf8_text.hpp"

#include <optional>

namespace vornalt {

namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

struct SequenceShape {
    std::size_t length;
    std::uint8_t second_low;  // the second byte's range narrows out overlongs and surrogates
    std::uint8_t second_high;
};

std::optional<SequenceShape> shape_of(std::uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return SequenceShape{2, 0x80, 0xBF};
    if (lead == 0xE0) return SequenceShape{3, 0xA0, 0xBF};
    if (lead == 0xED) return SequenceShape{3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return SequenceShape{3, 0x80, 0xBF};
    if (lead == 0xF0) return SequenceShape{4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return SequenceShape{4, 0x80, 0xBF};
    if (lead == 0xF4) return SequenceShape{4, 0x80, 0x8F};
    return std::nullopt;
}

// How many bytes from `at` form a well-formed sequence (its length), or, when they
// do not, the length of the maximal subpart to replace (at least 1) as a negative.
long measure_sequence(std::span<const std::uint8_t> bytes, std::size_t at) {
    const auto shape = shape_of(bytes[at]);
    if (!shape) return -1;
    std::size_t taken = 1;
    while (taken < shape->length) {
        if (at + taken >= bytes.size()) return -static_cast<long>(taken);
        const std::uint8_t next = bytes[at + taken];
        const bool fits = taken == 1 ? next >= shape->second_low && next <= shape->second_high
                                     : next >= 0x80 && next <= 0xBF;
        if (!fits) return -static_cast<long>(taken);
        ++taken;
    }
    return static_cast<long>(taken);
}

bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The code point of the sequence that starts at `at`, and its length.
std::pair<std::uint32_t, std::size_t> code_point_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (at + length > text.size()) return {0xFFFD, 1};
    std::uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        value = (value << 6) | (static_cast<std::uint8_t>(text[at + k]) & 0x3F);
    }
    return {value, length};
}

}  // namespace

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes[at] < 0x80) {
            text.push_back(static_cast<char>(bytes[at++]));
            continue;
        }
        const long measured = measure_sequence(bytes, at);
        if (measured > 0) {
            text.append(reinterpret_cast<const char*>(bytes.data() + at),
                        static_cast<std::size_t>(measured));
            at += static_cast<std::size_t>(measured);
        } else {
            text.append(REPLACEMENT_CHARACTER);
            at += static_cast<std::size_t>(-measured);
        }
    }
    return text;
}

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        const auto [value, length] = code_point_at(text, 0);
        if (!is_white_space(value)) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        // Step back to the start of the last character: skip continuation bytes.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        const auto [value, length] = code_point_at(text, start);
        if (start + length != text.size() || !is_white_space(value)) break;
        text.remove_suffix(length);
    }
    return text;
}

}  // namespace vornalt
