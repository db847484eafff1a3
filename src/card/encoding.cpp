#include "card/encoding.hpp"

#include "card/error_codes.hpp"

namespace vornalt {

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = DIGITS[bytes[i] >> 4];
        text[2 * i + 1] = DIGITS[bytes[i] & 0xF];
    }
    return text;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        text.push_back(ALPHABET[(group >> 18) & 63]);
        text.push_back(ALPHABET[(group >> 12) & 63]);
        text.push_back(ALPHABET[(group >> 6) & 63]);
        text.push_back(ALPHABET[group & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest != 0) {
        std::uint32_t group = bytes[i] << 16;
        if (rest == 2) group |= bytes[i + 1] << 8;
        text.push_back(ALPHABET[(group >> 18) & 63]);
        text.push_back(ALPHABET[(group >> 12) & 63]);
        text.push_back(rest == 2 ? ALPHABET[(group >> 6) & 63] : '=');
        text.push_back('=');
    }
    return text;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool decode_hex_into(std::string_view text, std::span<std::uint8_t> out) {
    if (text.size() != 2 * out.size()) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = hex_digit_value(text[2 * i]);
        const int low = hex_digit_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

namespace {

bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Every White_Space character is at most three bytes of UTF-8. These return the
// length of the white-space character at the front (back) of text, or 0.
std::size_t white_space_at_front(std::string_view text) {
    if (text.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) return is_white_space(b0) ? 1 : 0;
    if (b0 >= 0xC2 && b0 <= 0xDF && text.size() >= 2) {
        const auto b1 = static_cast<unsigned char>(text[1]);
        if ((b1 & 0xC0) != 0x80) return 0;
        return is_white_space(((b0 & 0x1F) << 6) | (b1 & 0x3F)) ? 2 : 0;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF && text.size() >= 3) {
        const auto b1 = static_cast<unsigned char>(text[1]);
        const auto b2 = static_cast<unsigned char>(text[2]);
        if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
        const std::uint32_t c = ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
        // Below U+0800 three bytes are an overlong form, not well-formed UTF-8.
        return c >= 0x800 && is_white_space(c) ? 3 : 0;
    }
    return 0;
}

std::size_t white_space_at_back(std::string_view text) {
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        const std::string_view tail = text.substr(text.size() - length);
        if (white_space_at_front(tail) == length) return length;
    }
    return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    while (const std::size_t n = white_space_at_front(text)) text.remove_prefix(n);
    while (const std::size_t n = white_space_at_back(text)) text.remove_suffix(n);
    return text;
}

Result<std::array<std::uint8_t, 32>> parse_challenge(std::string_view text) {
    text = trim_white_space(text);
    while (text.starts_with("0x")) text.remove_prefix(2);

    std::array<std::uint8_t, 32> bytes;
    if (!decode_hex_into(text, bytes))
        return fail(code::bad_challenge, std::string(BAD_CHALLENGE_MESSAGE));
    return bytes;
}

}  // namespace vornalt
