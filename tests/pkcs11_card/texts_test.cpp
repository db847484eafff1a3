#include <gtest/gtest.h>

#include "card/encoding.hpp"
#include "pkcs11_card/pkcs11_error.hpp"
#include "pkcs11_card/return_values.hpp"
#include "pkcs11_card/utf8_text.hpp"
#include "support/return_value_texts.hpp"

namespace vornalt {
namespace {

using test::description_of;

TEST(ReturnValueDescription, QuotesTheStandardWordForWord) {
    EXPECT_EQ(describe_return_value(0xE1),
              "The Cryptoki library and/or slot does not recognize the token in the slot.");
    EXPECT_EQ(describe_return_value(0xA0),
              "The specified PIN is incorrect, i.e., does not match the PIN stored on the token.  "
              "More generally-- when authentication to the token involves something other than a "
              "PIN-- the attempt to authenticate the user has failed.");
    EXPECT_EQ(describe_return_value(0xA4), description_of("CKR_PIN_LOCKED"));
}

TEST(ReturnValueDescription, UnlistedValuesReadAsTheGeneralError) {
    struct Case {
        CK_RV value;
        std::string expected;
    };
    const std::string general = description_of("CKR_GENERAL_ERROR");
    const std::vector<Case> cases = {
        {0x4, general},  // a gap in the standard's numbering
        {0x80000000, "CKR_VENDOR_DEFINED"},
        {0x80000001, general},
        {0xFFFFFFFF, general},
        {0x1B0, "CKR_NEW_PIN_MODE"},
        {0x1B1, "CKR_NEXT_OTP"},
        // The late additions go by the data file's numbers, not p11-kit's 0x1C0..0x1C4.
        {0x1B5, description_of("CKR_EXCEEDED_MAX_ITERATIONS")},
        {0x1B9, description_of("CKR_PUBLIC_KEY_INVALID")},
        {0x1C0, general},
        {0x1C4, general},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe_return_value(c.value), c.expected) << std::hex << c.value;
    }
}

TEST(Pkcs11ErrorText, EachKindHasItsOwnForm) {
    EXPECT_EQ(Pkcs11Error::call_failed("OpenSession", 0xE0).text(),
              "Function::OpenSession: PKCS11 error: The token was not present in its slot at the "
              "time that the function was invoked.");
    EXPECT_EQ(Pkcs11Error::library_not_loaded("LoadLibraryExW failed").text(),
              "libloading error (LoadLibraryExW failed)");
    EXPECT_EQ(Pkcs11Error::function_missing().text(), "Calling a NULL function pointer");
    EXPECT_EQ(Pkcs11Error::call_failed("Login", 0xA0).return_value(), CK_RV{0xA0});
    EXPECT_EQ(Pkcs11Error::function_missing().return_value(), std::nullopt);
}

TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::string R = "\xEF\xBF\xBD";
    const std::vector<Case> cases = {
        {"Reader", "Reader"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + R + "b"},
        {"\xC0\xAF", R + R},  // overlong lead bytes are never valid
        {"\xE2\x82", R},      // truncated at the end: one replacement
        {"\xE2\x82"
         "A",
         R + "A"},                            // truncated before ASCII
        {"\xED\xA0\x80", R + R + R},          // a surrogate: the second byte is already wrong
        {"\xF0\x9F\x98", R},                  // a 4-byte sequence missing its last byte
        {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
        {"\x80\x80", R + R},                  // stray continuation bytes
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.input.data());
        EXPECT_EQ(decode_utf8_lossy({bytes, c.input.size()}), c.expected) << c.input;
    }
}

// Every range of the encoding at both its ends, and the first bytes past each bound.
const std::vector<std::string> WELL_FORMED_EDGES = {
    "\x7F",
    "\xC2\x80",
    "\xDF\xBF",
    "\xE0\xA0\x80",
    "\xE0\xBF\xBF",
    "\xE1\x80\x80",
    "\xEC\xBF\xBF",
    "\xED\x80\x80",
    "\xED\x9F\xBF",
    "\xEE\x80\x80",
    "\xEF\xBF\xBD",
    "\xEF\xBF\xBF",
    "\xF0\x90\x80\x80",
    "\xF0\xBF\xBF\xBF",
    "\xF1\x80\x80\x80",
    "\xF3\xBF\xBF\xBF",
    "\xF4\x80\x80\x80",
    "\xF4\x8F\xBF\xBF",
};

std::string decoded(std::string_view text) {
    return decode_utf8_lossy({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

TEST(DecodeUtf8Lossy, KeepsEveryRangeAtBothEnds) {
    for (const std::string& sequence : WELL_FORMED_EDGES) {
        EXPECT_EQ(decoded("a" + sequence + "z"), "a" + sequence + "z")
            << testing::PrintToString(sequence);
        EXPECT_EQ(decoded(sequence), sequence) << testing::PrintToString(sequence);
    }
}

TEST(DecodeUtf8Lossy, ReplacesTheFirstBytesPastEachBound) {
    struct Case {
        std::string input;
        int replacements;  // one per maximal invalid subpart
        std::string kept;  // what follows them unchanged
    };
    const std::vector<Case> cases = {
        {"\x80", 1, ""},
        {"\xBF", 1, ""},
        {"\xC0\x80", 2, ""},          // overlong two-byte forms
        {"\xC1\xBF", 2, ""},          //
        {"\xE0\x80\x80", 3, ""},      // overlong three-byte forms
        {"\xE0\x9F\xBF", 3, ""},      //
        {"\xED\xA0\x80", 3, ""},      // encoded surrogates
        {"\xED\xBF\xBF", 3, ""},      //
        {"\xF0\x80\x80\x80", 4, ""},  // overlong four-byte forms
        {"\xF0\x8F\xBF\xBF", 4, ""},  //
        {"\xF4\x90\x80\x80", 4, ""},  // above U+10FFFF
        {"\xF5\x80\x80\x80", 4, ""},  //
        {"\xFE\xFF", 2, ""},          // never a lead byte
        {"\xC2\x7F", 1, "\x7F"},      // a continuation byte missing
        {"\xE1\x80\xC2\x80", 1, "\xC2\x80"},
        {"\xF1\x80\x80\xF0\x90\x80\x80", 1, "\xF0\x90\x80\x80"},
    };
    const std::string R = "\xEF\xBF\xBD";
    for (const Case& c : cases) {
        std::string replaced;
        for (int i = 0; i < c.replacements; ++i) replaced += R;
        EXPECT_EQ(decoded("a" + c.input + "z"), "a" + replaced + c.kept + "z")
            << testing::PrintToString(c.input);
    }
}

TEST(PaddedFieldText, KeepsEveryRangeAtBothEndsWithOrWithoutPadding) {
    for (const std::string& sequence : WELL_FORMED_EDGES) {
        if (sequence == "\x7F") continue;
        std::string padded = "Reader " + sequence;
        padded.resize(32, ' ');
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(padded.data());
        EXPECT_EQ(padded_field_text({bytes, padded.size()}), "Reader " + sequence)
            << testing::PrintToString(sequence);
        // A field filled to its last byte, with no padding left.
        const std::string full = std::string(32 - sequence.size(), 'x') + sequence;
        EXPECT_EQ(padded_field_text(as_bytes(full)), full) << testing::PrintToString(sequence);
    }
}

TEST(PaddedFieldText, ReplacesInvalidBytesAndASequenceCutByTheFieldsEnd) {
    const std::string R = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"Lecteur \xFF      ", "Lecteur " + R},
        {"Lecteur \xC3\xBF   ", "Lecteur \xC3\xBF"},        // \u00FF, not Latin-1 0xFF
        {"Lecteur \xED\xA0\x80 ", "Lecteur " + R + R + R},  // a surrogate
        {"Lecteur \xF0\x9F\x98", "Lecteur " + R},           // cut by the field's width
        {"\xC2\xA0Lecteur\xE3\x80\x80 ", "Lecteur"},        // Unicode padding too
    };
    for (const auto& [field, expected] : cases) {
        EXPECT_EQ(padded_field_text(as_bytes(field)), expected) << testing::PrintToString(field);
    }
}

}  // namespace
}  // namespace vornalt
