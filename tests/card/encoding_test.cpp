#include "card/encoding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vornalt {
namespace {

const std::string DIGITS = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string UPPER = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";

TEST(ParseChallenge, AcceptedForms) {
    const std::string accepted[] = {
        DIGITS,
        UPPER,
        "0x" + DIGITS,
        "0x0x" + DIGITS,
        "  \t0x" + DIGITS + "\r\n",
        "\xC2\xA0" + DIGITS + "\xC2\x85",                 // U+00A0, U+0085
        "\xE3\x80\x80\xE2\x80\xAF" + DIGITS,              // U+3000, U+202F
        DIGITS + "\xE2\x80\xA8\xE2\x80\x8A\xE1\x9A\x80",  // U+2028, U+200A, U+1680
        "\xE2\x81\x9F 0x" + UPPER + " \xE2\x80\x80",      // U+205F, U+2000
    };
    for (const std::string& text : accepted) {
        auto bytes = parse_challenge(text);
        ASSERT_TRUE(bytes) << text;
        EXPECT_EQ(to_hex(*bytes), DIGITS) << text;
    }
}

TEST(ParseChallenge, RefusedForms) {
    const std::string refused[] = {
        "0X" + DIGITS,
        DIGITS.substr(0, 62),
        DIGITS + "00",
        DIGITS.substr(0, 32) + " " + DIGITS.substr(32, 31),
        DIGITS.substr(0, 63) + "g",
        "",
        "0x",
        " 0x 0x" + DIGITS,
        "\xE2\x80\x8B" + DIGITS,  // U+200B ZERO WIDTH SPACE is not white space
        DIGITS.substr(0, 62) + "\xC3\xA9",
    };
    for (const std::string& text : refused) {
        auto bytes = parse_challenge(text);
        ASSERT_FALSE(bytes) << text;
        EXPECT_EQ(bytes.error(),
                  (BridgeError{"bad-challenge", "challenge must be 32 bytes (64 hex chars)"}));
    }
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim_white_space("  Reader A \t\n"), "Reader A");
    EXPECT_EQ(trim_white_space("\xC2\xA0\xE3\x80\x80Reader\xE2\x80\x83"), "Reader");
    EXPECT_EQ(trim_white_space("       "), "");
    EXPECT_EQ(trim_white_space("R\xC3\xA9"), "R\xC3\xA9");
    // Bytes that are not well-formed UTF-8 stay, and stop the trim.
    EXPECT_EQ(trim_white_space(" \xFF \xC2"), "\xFF \xC2");
    EXPECT_EQ(trim_white_space("\x80\x85 "), "\x80\x85");
}

TEST(TrimWhiteSpace, TakesEachWhiteSpaceCharacterAndNothingNextToIt) {
    // Every White_Space character beyond ASCII, and its neighbours that are not.
    const std::vector<std::string> white = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x8A",
        "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
    };
    const std::vector<std::string> kept = {
        "\x08",
        "\x0E",
        "\x1F",
        "\x21",
        "\xC2\x84",
        "\xC2\x86",
        "\xC2\x9F",
        "\xC2\xA1",
        "\xE1\x9A\x81",
        "\xE2\x80\x8B",
        "\xE2\x80\xA7",
        "\xE2\x80\xAA",
        "\xE2\x80\xB0",
        "\xE2\x81\x9E",
        "\xE2\x81\xA0",
        "\xE3\x80\x81",
        // Overlong forms of white space are not well-formed: they end the trim.
        "\xC0\xA0",
        "\xE0\x80\xA0",
        "\xE0\x80\x89",
        "\xE0\x82\x85",
        "\xE0\x82\xA0",
        "\xF0\x80\x80\xA0",
    };
    for (const std::string& space : white) {
        EXPECT_EQ(trim_white_space(space + "R" + space), "R") << testing::PrintToString(space);
        EXPECT_EQ(trim_white_space(space + space), "") << testing::PrintToString(space);
    }
    for (const std::string& other : kept) {
        EXPECT_EQ(trim_white_space(" " + other + "R" + other + " "), other + "R" + other)
            << testing::PrintToString(other);
    }
}

TEST(Encoding, Base64AndHexKnownAnswers) {
    const std::pair<std::string, std::string> base64[] = {
        {"", ""},        {"a", "YQ=="},        {"ab", "YWI="},
        {"abc", "YWJj"}, {"MOCK", "TU9DSw=="}, {"\xFB\xFF\xBF", "+/+/"}};
    for (const auto& [input, expected] : base64)
        EXPECT_EQ(encode_base64(as_bytes(input)), expected);
    EXPECT_EQ(to_hex(as_bytes("")), "");
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(to_hex(bytes), "000fa0ff");
}

}  // namespace
}  // namespace vornalt
