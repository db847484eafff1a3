#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vornalt
