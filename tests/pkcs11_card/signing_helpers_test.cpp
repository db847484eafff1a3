#include <gtest/gtest.h>

#include "card/encoding.hpp"
#include "pkcs11_card/ecdsa_der.hpp"
#include "pkcs11_card/pin_outcome.hpp"
#include "support/return_value_texts.hpp"

namespace vornalt {
namespace {

using test::call_failed_text;

Bytes repeated(std::uint8_t value, std::size_t count) {
    return Bytes(count, value);
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(ClassifyPinFailure, LoginReturnValuesGiveTheirOutcome) {
    struct Case {
        std::string return_value_name;
        std::string_view expected;
    };
    const std::vector<Case> cases = {
        {"CKR_CANCEL", "pin-cancelled"},
        {"CKR_FUNCTION_CANCELED", "pin-cancelled"},
        {"CKR_FUNCTION_NOT_PARALLEL", "pin-cancelled"},  // names C_CancelFunction
        {"CKR_PIN_INCORRECT", "pin-incorrect"},
        {"CKR_PIN_LOCKED", "pin-blocked"},
        {"CKR_MUTEX_NOT_LOCKED", "pin-blocked"},
        {"CKR_USER_ALREADY_LOGGED_IN", "pin-failed"},
        {"CKR_FUNCTION_REJECTED", "pin-failed"},
        {"CKR_DEVICE_ERROR", "pin-failed"},
        {"CKR_PIN_EXPIRED", "pin-failed"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classify_pin_failure(call_failed_text("Login", c.return_value_name)), c.expected)
            << c.return_value_name;
    }
}

TEST(ClassifyPinFailure, LooksAtWordsInAnyAsciiCaseFirstMatchWins) {
    EXPECT_EQ(classify_pin_failure("Calling a NULL function pointer"), "pin-failed");
    EXPECT_EQ(classify_pin_failure("CANCELLED and LOCKED"), "pin-cancelled");
    EXPECT_EQ(classify_pin_failure("Card BLOCKED, wrong PIN"), "pin-blocked");
    EXPECT_EQ(classify_pin_failure("Wrong PIN"), "pin-incorrect");
    EXPECT_EQ(classify_pin_failure("CKR_PIN_INCORRECT"), "pin-incorrect");
    // Only ASCII letters are folded: a dotless capital I is not an i.
    EXPECT_EQ(classify_pin_failure("\xC4\xB0NCORRECT"), "pin-failed");
}

TEST(EcdsaRawToDer, WrapsEvenLengthInputAsTwoIntegers) {
    struct Case {
        std::string name;
        Bytes raw;
        Bytes expected;
    };
    const Bytes r48 = joined({{0x80}, repeated(0x11, 47)});
    const Bytes s48 = joined({{0x7f}, repeated(0x22, 47)});
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"odd length", {0x01, 0x02, 0x03}, {0x01, 0x02, 0x03}},
        {"small halves", {0x01, 0x02}, {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02}},
        {"top bit set gets a zero byte",
         {0x80, 0xff},
         {0x30, 0x08, 0x02, 0x02, 0x00, 0x80, 0x02, 0x02, 0x00, 0xff}},
        {"leading zeros dropped down to one byte",
         {0x00, 0x00, 0x05, 0x00, 0x00, 0x00},
         {0x30, 0x06, 0x02, 0x01, 0x05, 0x02, 0x01, 0x00}},
        {"P-256 size", joined({repeated(0x01, 32), repeated(0x02, 32)}),
         joined({{0x30, 0x44, 0x02, 0x20}, repeated(0x01, 32), {0x02, 0x20}, repeated(0x02, 32)})},
        {"P-384 with r led by 0x80", joined({r48, s48}),
         joined({{0x30, 0x65, 0x02, 0x31, 0x00}, r48, {0x02, 0x30}, s48})},
        {"already DER is wrapped again",
         {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02},
         {0x30, 0x0c, 0x02, 0x04, 0x30, 0x06, 0x02, 0x01, 0x02, 0x04, 0x01, 0x02, 0x01, 0x02}},
        {"long form once the content passes 127 bytes",
         joined({repeated(0x81, 64), repeated(0x01, 64)}),
         joined({{0x30, 0x81, 0x85, 0x02, 0x41, 0x00},
                 repeated(0x81, 64),
                 {0x02, 0x40},
                 repeated(0x01, 64)})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_hex(ecdsa_raw_to_der(c.raw)), to_hex(c.expected)) << c.name;
    }
}

}  // namespace
}  // namespace vornalt
