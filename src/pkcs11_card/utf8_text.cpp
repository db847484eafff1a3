#include "pkcs11_card/utf8_text.hpp"

#include <optional>

#include "card/encoding.hpp"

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

std::string padded_field_text(std::span<const std::uint8_t> field) {
    return std::string(trim_white_space(decode_utf8_lossy(field)));
}

std::string lowercase_ascii(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

}  // namespace vornalt
