// Answers that would not fit in one frame, with a small limit standing in for 1 MiB.
#include "main/response_limit.hpp"

#include <gtest/gtest.h>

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
