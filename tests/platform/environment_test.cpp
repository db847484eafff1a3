// The POSIX environment reader: a value counts only when it is well-formed UTF-8, so
// every range of the encoding is tried at both its ends and just past them.
#include "platform/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vornalt::platform {
namespace {

constexpr const char* NAME = "VORNALT_ENVIRONMENT_TEST";

struct Variable {
    explicit Variable(const std::string& value) { ::setenv(NAME, value.c_str(), 1); }
    ~Variable() { ::unsetenv(NAME); }
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;
};

TEST(GetEnv, WellFormedUtf8ComesBackUnchangedAtTheEdgesOfEveryRange) {
    const std::vector<std::string> values = {
        "\x01\x7F",  // one byte: both ends (no NUL in an environment)
        "\xC2\x80",
        "\xDF\xBF",  // two bytes
        "\xE0\xA0\x80",
        "\xE0\xBF\xBF",  // three bytes after E0: no overlongs
        "\xE1\x80\x80",
        "\xEC\xBF\xBF",  //
        "\xED\x80\x80",
        "\xED\x9F\xBF",  // ED: up to the surrogates
        "\xEE\x80\x80",
        "\xEF\xBF\xBD",
        "\xEF\xBF\xBF",
        "\xF0\x90\x80\x80",
        "\xF0\xBF\xBF\xBF",  // four bytes after F0: no overlongs
        "\xF1\x80\x80\x80",
        "\xF3\xBF\xBF\xBF",  //
        "\xF4\x80\x80\x80",
        "\xF4\x8F\xBF\xBF",        // F4: up to U+10FFFF
        "/opt/\xE0\xA4\x85/x.so",  // a library under a Devanagari folder
        "/opt/\xC3\xBF/\xF0\x9F\x98\x80/lib.so",
    };
    for (const std::string& value : values) {
        const Variable variable("a" + value + "z");
        EXPECT_EQ(get_env(NAME), "a" + value + "z") << testing::PrintToString(value);
    }
}

TEST(GetEnv, TheFirstInvalidBytesPastEachBoundAreRefused) {
    const std::vector<std::string> values = {
        "\x80",
        "\xBF",  // a lone continuation byte
        "\xC0\x80",
        "\xC1\xBF",  // overlong two-byte forms
        "\xE0\x80\x80",
        "\xE0\x9F\xBF",  // overlong three-byte forms
        "\xED\xA0\x80",
        "\xED\xBF\xBF",  // encoded surrogates
        "\xF0\x80\x80\x80",
        "\xF0\x8F\xBF\xBF",  // overlong four-byte forms
        "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80",  // above U+10FFFF
        "\xF8\x88\x80\x80\x80",
        "\xFE",
        "\xFF",  // bytes that never lead
        "\xC2",
        "\xE1\x80",
        "\xF1\x80\x80",  // cut short at the end
        "\xC2\x7F",
        "\xC2\xC0",
        "\xE1\x80\x7F",  // a continuation outside 80..BF
        "\xF1\x80\x80\xC0",
    };
    for (const std::string& value : values) {
        const Variable variable("a" + value + "z");
        EXPECT_EQ(get_env(NAME), std::nullopt) << testing::PrintToString(value);
    }
}

TEST(GetEnv, UnsetAndEmptyDiffer) {
    ::unsetenv(NAME);
    EXPECT_EQ(get_env(NAME), std::nullopt);
    const Variable empty("");
    EXPECT_EQ(get_env(NAME), "");
}

}  // namespace
}  // namespace vornalt::platform
