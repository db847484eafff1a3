#include "main/response.hpp"

#include <gtest/gtest.h>

namespace vornalt {
namespace {

std::string encode(const Response& response) {
    auto text = encode_response(response);
    EXPECT_TRUE(text.has_value());
    return text.value_or("");
}

TEST(ResponseEncoder, ErrorResponseHasOnlyItsFourMembersWithErrorBeforeCode) {
    EXPECT_EQ(encode(error_response("r1", "no-card", "no eID card in the reader")),
              R"({"id":"r1","ok":false,"error":"no eID card in the reader","code":"no-card"})");
}

TEST(ResponseEncoder, WritesEveryMemberInDeclarationOrder) {
    Response r;
    r.id = "x";
    r.ciphertext = "C";
    r.enc = "E";
    r.certChain = std::vector<std::string>{"c1", "c2"};
    r.alg = "A";
    r.signedChallenge = "S";
    r.signature = "G";
    r.dataObjects = std::map<std::string, std::string>{{"k", "v"}};
    r.photoB64 = "P";
    r.identity = Identity{"g", "s", "n"};
    r.cardPresent = false;
    r.readers = std::vector<std::string>{"r"};
    r.middleware = "m";
    r.bridgeVersion = "0.1.7";
    EXPECT_EQ(
        encode(r),
        R"({"id":"x","ok":true,"bridgeVersion":"0.1.7","middleware":"m","readers":["r"],)"
        R"("cardPresent":false,"identity":{"givenName":"g","surname":"s","nationalNumber":"n"},)"
        R"("photoB64":"P","dataObjects":{"k":"v"},"signature":"G","signedChallenge":"S",)"
        R"("alg":"A","certChain":["c1","c2"],"enc":"E","ciphertext":"C"})");
}

TEST(ResponseEncoder, AbsentIsOmittedWhileEmptyIsWritten) {
    Response r;
    r.id = "";
    r.readers = std::vector<std::string>{};
    r.dataObjects = std::map<std::string, std::string>{};
    r.identity = Identity{};
    r.photoB64 = "";
    EXPECT_EQ(encode(r),
              R"({"id":"","ok":true,"readers":[],"identity":{},"photoB64":"","dataObjects":{}})");

    Response surname_only;
    surname_only.id = "i";
    surname_only.identity = Identity{std::nullopt, "Doe", std::nullopt};
    EXPECT_EQ(encode(surname_only), R"({"id":"i","ok":true,"identity":{"surname":"Doe"}})");
}

TEST(ResponseEncoder, DataObjectsAreWrittenInByteOrderOfTheirKeys) {
    Response r;
    r.id = "d";
    r.dataObjects =
        std::map<std::string, std::string>{{"b", "3"}, {"A", "1"}, {"a", "2"}, {"\xC3\xA9", "4"}};
    EXPECT_EQ(encode(r),
              "{\"id\":\"d\",\"ok\":true,\"dataObjects\":{\"A\":\"1\",\"a\":\"2\",\"b\":\"3\","
              "\"\xC3\xA9\":\"4\"}}");
}

TEST(ResponseEncoder, EscapesExactlyQuoteBackslashAndControlBytes) {
    const std::map<unsigned char, std::string> named = {
        {0x08, "\\b"}, {0x09, "\\t"}, {0x0A, "\\n"}, {0x0C, "\\f"}, {0x0D, "\\r"}};
    for (int byte = 0; byte < 0x20; ++byte) {
        std::string expected;
        if (auto it = named.find(static_cast<unsigned char>(byte)); it != named.end()) {
            expected = it->second;
        } else {
            static constexpr char HEX[] = "0123456789abcdef";
            expected = std::string("\\u00") + HEX[byte >> 4] + HEX[byte & 0xF];
        }
        std::string out;
        append_json_string(out, std::string(1, static_cast<char>(byte)));
        EXPECT_EQ(out, "\"" + expected + "\"") << "byte " << byte;
    }
    const std::pair<std::string, std::string> cases[] = {
        {"\"", R"("\"")"},
        {"\\", R"("\\")"},
        {"/", R"("/")"},
        {"\x7F", "\"\x7F\""},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
        {"a\x01"
         "b\tc",
         R"("a\u0001b\tc")"},
    };
    for (const auto& [input, expected] : cases) {
        std::string out;
        append_json_string(out, input);
        EXPECT_EQ(out, expected) << "input " << input;
    }
}

// Texts of eight bytes and more are scanned a word at a time: every byte value at every
// position of a 20-byte text, including the high ones next to a byte to escape.
TEST(ResponseEncoder, EscapesTheSameAnywhereInALongText) {
    for (const char filler : {'a', '\xC3'}) {
        for (int byte = 0; byte < 0x100; ++byte) {
            for (std::size_t at = 0; at < 20; ++at) {
                std::string text(20, filler);
                text[at] = static_cast<char>(byte);
                std::string one;
                append_json_string(one, std::string(1, static_cast<char>(byte)));
                const std::string expected = "\"" + std::string(at, filler) +
                                             one.substr(1, one.size() - 2) +
                                             std::string(19 - at, filler) + "\"";
                std::string out;
                append_json_string(out, text);
                ASSERT_EQ(out, expected) << "byte " << byte << " at " << at;
            }
        }
    }
}

TEST(ResponseEncoder, FallbackIsTheFixed65Bytes) {
    EXPECT_EQ(FALLBACK_RESPONSE.size(), 65u);
    EXPECT_EQ(FALLBACK_RESPONSE,
              R"({"id":"","ok":false,"code":"internal","error":"serialize failed"})");
}

}  // namespace
}  // namespace vornalt
