// Answers that would not fit in one frame, with a small limit standing in for 1 MiB.
#include "main/response_limit.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

namespace vornalt {
namespace {

std::string fitted(const Response& response, std::size_t limit) {
    std::string out;
    EXPECT_TRUE(encode_response_to_fit(response, out, limit));
    EXPECT_LE(out.size(), limit) << out;
    return out;
}

std::size_t encoded_size(const Response& response) {
    return encode_response(response).value().size();
}

// An error response quoting `value` between "head '" and "' tail".
Response quoting(std::string id, std::string_view value, bool json_escaped) {
    const std::string head = "head '";
    return error_response(std::move(id), "unknown-request", head + std::string(value) + "' tail",
                          QuotedPart{head.size(), value.size(), json_escaped});
}

TEST(ResponseLimit, QuotedValueIsCutToWhatFitsAndMarked) {
    struct Case {
        std::string name;
        std::string value;
        bool json_escaped;
        std::size_t room;  // encoded bytes left for the value beside the mark
        std::string kept;
    };
    const std::vector<Case> cases = {
        {"plain text", "abcdefghij", false, 4, "abcd"},
        {"nothing fits", "abcdefghij", false, 0, ""},
        {"not inside a UTF-8 sequence", "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", false, 5,
         "\xE2\x82\xAC"},
        {"escapes cost what they are written as", "a\"b\"c", false, 3, "a\""},
        {"not inside an escape", "\\u0001\\u0001", true, 10, "\\u0001"},
        {"not between backslash and letter", "ab\\\"cd", true, 4, "ab"},
    };
    for (const Case& c : cases) {
        const Response full = quoting("r", c.value, c.json_escaped);
        const Response bare = quoting("r", "\xE2\x80\xA6", false);
        const std::size_t limit = encoded_size(bare) + c.room;
        ASSERT_GT(encoded_size(full), limit) << c.name;
        const Response wanted = quoting("r", c.kept + "\xE2\x80\xA6", false);
        EXPECT_EQ(fitted(full, limit), encode_response(wanted).value()) << c.name;
    }
}

// Where a cut may fall in `value`: between two characters, never inside a UTF-8
// sequence nor, in escaped text, inside an escape ("\\x" or "\\uXXXX").
std::set<std::size_t> cut_points(std::string_view value, bool json_escaped) {
    std::set<std::size_t> points = {0};
    for (std::size_t i = 0; i < value.size();) {
        const auto byte = static_cast<unsigned char>(value[i]);
        std::size_t unit = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        if (json_escaped && value[i] == '\\') unit = value.substr(i + 1, 1) == "u" ? 6 : 2;
        i += unit;
        points.insert(i);
    }
    return points;
}

// Every kind of escape and character at the end of a quoted value, cut at every limit
// from where nothing of it fits to where all but one byte does: the answer is valid JSON
// within the limit, keeps the longest whole-character prefix that fits, and marks it.
TEST(ResponseLimit, CutsAtEveryLimitKeepWholeEscapesAndCharacters) {
    struct Case {
        std::string name;
        std::string ending;  // repeated after a plain start
        bool json_escaped;
    };
    const std::vector<Case> cases = {
        {"quotation mark", "\"", false},
        {"backslash", "\\", false},
        {"line feed", "\n", false},
        {"tab", "\t", false},
        {"byte 0x01 as \\u0001", "\x01", false},
        {"byte 0x1f as \\u001f", "\x1f", false},
        {"byte 0x7f unescaped", "\x7f", false},
        {"two-byte character", "\xC3\xA9", false},
        {"three-byte character", "\xE2\x82\xAC", false},
        {"four-byte character", "\xF0\x9F\x94\x91", false},
        {"escaped quotation mark", "\\\"", true},
        {"escaped backslash", "\\\\", true},
        {"escaped line feed", "\\n", true},
        {"escape \\u00e9", "\\u00e9", true},
        {"escape \\u0001", "\\u0001", true},
        {"escaped backslash before u", "\\\\u0041", true},
        {"character in escaped text", "\xE2\x82\xAC", true},
    };
    constexpr std::string_view MARK = "\xE2\x80\xA6";
    for (const Case& c : cases) {
        const std::string value = "ab" + c.ending + c.ending + c.ending;
        const Response full = quoting("r", value, c.json_escaped);
        const std::size_t bare = encoded_size(quoting("r", MARK, false));
        const std::set<std::size_t> points = cut_points(value, c.json_escaped);
        for (std::size_t limit = bare; limit < encoded_size(full); ++limit) {
            const std::string what = c.name + ", limit " + std::to_string(limit);
            const std::string out = fitted(full, limit);
            const auto json = nlohmann::json::parse(out, nullptr, false);
            ASSERT_TRUE(json.is_object()) << what << ": " << out;
            const std::string message = json.value("error", "");
            ASSERT_TRUE(message.starts_with("head '") &&
                        message.ends_with(std::string(MARK) + "' tail"))
                << what << ": " << out;
            const std::string kept = message.substr(
                6, message.size() - 6 - MARK.size() - std::string_view("' tail").size());
            ASSERT_TRUE(value.starts_with(kept)) << what << ": " << out;
            EXPECT_TRUE(points.contains(kept.size())) << what << ": split at " << kept.size();
            // The next whole character would not have fitted.
            const auto next = points.upper_bound(kept.size());
            ASSERT_NE(next, points.end()) << what;
            const std::string longer = value.substr(0, *next) + std::string(MARK);
            EXPECT_GT(encoded_size(quoting("r", longer, false)), limit)
                << what << ": cut too short";
        }
    }
}

TEST(ResponseLimit, WhatFitsIsWrittenAsItIs) {
    const Response response = quoting("r", "abc", false);
    EXPECT_EQ(fitted(response, encoded_size(response)), encode_response(response).value());
}

// What replaces an answer of `size` bytes that cannot be made to fit.
std::string too_large(std::string id, std::size_t size) {
    return encode_response(error_response(std::move(id), "internal",
                                          "the answer exceeds the browser's 1 MiB message limit (" +
                                              std::to_string(size) + " bytes)"))
        .value();
}

TEST(ResponseLimit, AnswerThatCannotBeCutBecomesInternalWithItsId) {
    Response status;
    status.id = "s";
    status.readers = std::vector<std::string>(20, "Reader with a long name");
    const std::vector<std::pair<std::string, Response>> cases = {
        {"success", status},
        {"error quoting nothing", error_response("s", "no-card", std::string(300, 'x'))},
    };
    for (const auto& [name, response] : cases) {
        EXPECT_EQ(fitted(response, 200), too_large("s", encoded_size(response))) << name;
    }
}

TEST(ResponseLimit, IdTooLongForAnyAnswerIsLeftOut) {
    const Response response = quoting(std::string(300, 'i'), "abc", false);
    EXPECT_EQ(fitted(response, 200), too_large("", encoded_size(response)));
}

// The encoders append: whatever the buffer held stays in front, followed by exactly what
// an empty buffer would have received, and the limit counts only the new bytes.
TEST(ResponseLimit, AppendsAfterWhatTheBufferHoldsAndCountsOnlyTheNewPart) {
    Response status;
    status.id = "s";
    status.readers = std::vector<std::string>(20, "Reader with a long name");
    const std::vector<std::pair<std::string, Response>> responses = {
        {"fits", quoting("r", "abc", false)},
        {"quoted value cut", quoting("r", std::string(300, 'v'), false)},
        {"too large", status},
        {"id too long", quoting(std::string(300, 'i'), "abc", false)},
    };
    const std::vector<std::string> earlier = {"", "x", R"({"id":"before","ok":true})",
                                              std::string(1000, 'p')};
    constexpr std::size_t LIMIT = 200;
    for (const auto& [name, response] : responses) {
        std::string alone;
        ASSERT_TRUE(encode_response_to_fit(response, alone, LIMIT)) << name;
        ASSERT_LE(alone.size(), LIMIT) << name;
        for (const std::string& prefix : earlier) {
            std::string out = prefix;
            ASSERT_TRUE(encode_response_to_fit(response, out, LIMIT)) << name;
            EXPECT_EQ(out, prefix + alone) << name << " after " << prefix.size() << " bytes";

            out = prefix;
            ASSERT_TRUE(encode_response(response, out)) << name;
            EXPECT_EQ(out, prefix + encode_response(response).value()) << name;
        }
    }
    for (const std::string& prefix : earlier) {
        std::string out = prefix;
        append_json_string(out, "a\"b\x01\xC3\xA9");
        EXPECT_EQ(out, prefix + "\"a\\\"b\\u0001\xC3\xA9\"");
    }
}

}  // namespace
}  // namespace vornalt
