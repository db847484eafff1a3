#include <gtest/gtest.h>

#include "card/encoding.hpp"
#include "card/error_codes.hpp"
#include "pkcs11_card/pkcs11_card.hpp"
#include "support/fake_pkcs11_fixture.hpp"
#include "support/return_value_texts.hpp"

namespace vornalt {
namespace {

using test::call_failed_text;
using test::FakeModule;
using test::run_on_card;

constexpr std::string_view READER = "slot 1 token Reader\n";
constexpr std::string_view CHAIN =
    "object class=certificate label=Authentication value=text:auth\n"
    "object class=certificate label=CA value=text:ca\n"
    "object class=certificate label=Root value=text:root\n";

std::string b64(std::string_view text) {
    return encode_base64(as_bytes(text));
}

Result<CardBundle> read_bundle_from(const FakeModule& fake) {
    return run_on_card(fake, [](const Pkcs11Card& card) { return card.read_bundle(); });
}

Result<CardIdentity> read_identity_from(const FakeModule& fake) {
    return run_on_card(fake, [](const Pkcs11Card& card) { return card.read_identity(); });
}

TEST(ReadBundle, KeysEveryReadableDataObjectByLabelOrPosition) {
    FakeModule fake(std::string(READER) + std::string(CHAIN) +
                    "object class=data label=DATA_FILE value=text:identity\n"  // 0
                    "object class=data label=PHOTO_FILE value=hex:ffd8ff\n"    // 1
                    "object class=data label=EMPTY value=hex:\n"               // 2 skipped
                    "object class=data value=text:three\n"                     // 3 no label
                    "object class=data label=DATA_FILE value=text:again\n"     // 4 duplicate
                    "object class=data label=hex: value=text:five\n"           // 5 empty label
                    "object class=data label=hex:41ff42 value=text:six\n"      // 6 not UTF-8
                    "object class=data label=SECRET value=unreadable\n"        // 7 skipped
                    "object class=data label=unreadable value=text:eight\n"    // 8
                    "object class=data label=UNLABELED_3 value=text:nine\n"    // 9
                    "object class=data label=DATA_FILE__4 value=text:ten\n"    // 10
                    "object class=data label=DATA_FILE value=text:eleven\n");  // 11
    const auto bundle = read_bundle_from(fake);
    ASSERT_TRUE(bundle) << bundle.error().message;

    const DataObjectMap expected = {
        {"DATA_FILE", b64("identity")},
        {"PHOTO_FILE", "/9j/"},
        {"UNLABELED_3", b64("three")},
        {"DATA_FILE__4", b64("again")},
        {"UNLABELED_5", b64("five")},
        {"A\xEF\xBF\xBD"
         "B",
         b64("six")},
        {"UNLABELED_8", b64("eight")},
        {"UNLABELED_3__9", b64("nine")},
        // A label that looks like a made-up key does not overwrite the entry holding it.
        {"DATA_FILE__4__10", b64("ten")},
        {"DATA_FILE__11", b64("eleven")},
    };
    EXPECT_EQ(bundle->dataObjects, expected);
    EXPECT_EQ(bundle->certChain, (std::vector<std::string>{b64("auth"), b64("ca"), b64("root")}));
    EXPECT_EQ(bundle->photoB64, "/9j/");  // PHOTO_FILE, since there is no "Photo"

    // Twelve matches come ten at a time: 10, 2, then none.
    const auto first_search = fake.calls_of("C_FindObjects");
    ASSERT_GE(first_search.size(), 3u);
    EXPECT_EQ(first_search[0].args.at("max"), "10");
    EXPECT_EQ(first_search[0].args.at("count"), "10");
    EXPECT_EQ(first_search[1].args.at("count"), "2");
    EXPECT_EQ(first_search[2].args.at("count"), "0");
    EXPECT_FALSE(fake.called("C_Login"));
    EXPECT_TRUE(fake.released_cleanly());
}

TEST(ReadBundle, CertificateChainTakesWhatIsThereInItsOrder) {
    struct Case {
        std::string name;
        std::string objects;
        std::vector<std::string> chain;
    };
    const std::vector<Case> cases = {
        {"no CA",
         "object class=certificate label=Root value=text:root\n"
         "object class=certificate label=Authentication value=text:auth\n",
         {b64("auth"), b64("root")}},
        {"no Root",
         "object class=certificate label=CA value=text:ca\n"
         "object class=certificate label=Authentication value=text:auth\n",
         {b64("auth"), b64("ca")}},
        {"unreadable CA, empty Root",
         "object class=certificate label=Authentication value=text:auth\n"
         "object class=certificate label=CA value=unreadable\n"
         "object class=certificate label=Root value=hex:\n",
         {b64("auth")}},
        {"empty CA",
         "object class=certificate label=Authentication value=text:auth\n"
         "object class=certificate label=CA value=hex:\n"
         "object class=certificate label=Root value=text:root\n",
         {b64("auth"), b64("root")}},
        {"a data object named CA is no certificate",
         "object class=certificate label=Authentication value=text:auth\n"
         "object class=data label=CA value=text:ca\n",
         {b64("auth")}},
    };
    for (const Case& c : cases) {
        FakeModule fake(std::string(READER) + c.objects);
        const auto bundle = read_bundle_from(fake);
        ASSERT_TRUE(bundle) << c.name << ": " << bundle.error().message;
        EXPECT_EQ(bundle->certChain, c.chain) << c.name;
        EXPECT_TRUE(fake.released_cleanly()) << c.name;
    }
}

TEST(ReadBundle, FailuresOfTheListingOrTheAuthenticationCertificate) {
    struct Case {
        std::string name;
        std::string scenario;
        BridgeError expected;
        std::size_t final_calls;
    };
    const std::string with_chain = std::string(READER) + std::string(CHAIN);
    const std::vector<Case> cases = {
        {"listing cannot start",
         with_chain + "rv C_FindObjectsInit#1 0x30\n",
         {code::data,
          "find_objects(DATA): " + call_failed_text("FindObjectsInit", "CKR_DEVICE_ERROR")},
         0},
        {"listing fails midway",
         with_chain + "rv C_FindObjects#1 0x30\n",
         {code::data, "find_objects(DATA): " + call_failed_text("FindObjects", "CKR_DEVICE_ERROR")},
         0},
        {"listing cannot end",
         with_chain + "rv C_FindObjectsFinal#1 0x6\n",
         {code::data,
          "find_objects(DATA): " + call_failed_text("FindObjectsFinal", "CKR_FUNCTION_FAILED")},
         1},
        {"more handles than asked for",
         with_chain + "absurd C_FindObjects#1\n",
         {code::data,
          "find_objects(DATA): " + call_failed_text("FindObjects", "CKR_GENERAL_ERROR")},
         0},
        // The search is given up at the ceiling and ended, so the session stays usable.
        {"a listing that never ends",
         with_chain + "endless_find\n",
         {code::data,
          "find_objects(DATA): " + call_failed_text("FindObjects", "CKR_GENERAL_ERROR")},
         1},
        {"certificate search fails",
         with_chain + "rv C_FindObjects#2 0x30\n",
         {code::cert, "find_objects: " + call_failed_text("FindObjects", "CKR_DEVICE_ERROR")},
         1},
        {"no Authentication certificate",
         std::string(READER) + "object class=certificate label=CA value=text:ca\n"
                               "object class=data label=DATA_FILE value=text:identity\n",
         {code::cert_not_found, "Authentication certificate not found on the card"},
         2},
        {"unreadable Authentication certificate",
         std::string(READER) + "object class=certificate label=Authentication value=unreadable\n",
         {code::cert, "could not read Authentication certificate value"},
         2},
        {"empty Authentication certificate",
         std::string(READER) + "object class=certificate label=Authentication value=hex:\n",
         {code::cert, "could not read Authentication certificate value"},
         2},
        {"Authentication certificate of impossible length",
         std::string(READER) + "object class=certificate label=Authentication value=text:auth\n" +
             "absurd C_GetAttributeValue\n",
         {code::cert, "could not read Authentication certificate value"},
         2},
    };
    for (const Case& c : cases) {
        FakeModule fake(c.scenario);
        const auto bundle = read_bundle_from(fake);
        ASSERT_FALSE(bundle) << c.name;
        EXPECT_EQ(bundle.error(), c.expected) << c.name;
        // A failed C_FindObjects is never followed by C_FindObjectsFinal.
        EXPECT_EQ(fake.calls_of("C_FindObjectsFinal").size(), c.final_calls) << c.name;
        EXPECT_TRUE(fake.released_cleanly()) << c.name;
    }
}

TEST(ReadBundle, ValueOfImpossibleLengthIsLeftOutUnread) {
    FakeModule fake(std::string(READER) + std::string(CHAIN) +
                    "object class=data label=DATA_FILE value=text:identity\n"
                    // #1 and #2 read the label, #3 asks for the value's length
                    "absurd C_GetAttributeValue#3\n");
    const auto bundle = read_bundle_from(fake);
    ASSERT_TRUE(bundle) << bundle.error().message;
    EXPECT_TRUE(bundle->dataObjects.empty());
    for (const auto& call : fake.calls_of("C_GetAttributeValue")) {
        EXPECT_FALSE(call.args.at("type") == "17" && call.args.at("buffer") == "set" &&
                     call.args.at("object") == "4")
            << "read after an impossible length: " << call.line;
    }
}

TEST(ReadIdentity, PhotoIsTheFirstNonEmptyOfThePhotoLabels) {
    struct Case {
        std::string name;
        std::string objects;
        std::optional<std::string> photo;
    };
    const std::vector<Case> cases = {
        {"Photo first",
         "object class=data label=FACE_PHOTO value=text:face\n"
         "object class=data label=PHOTO_FILE value=text:file\n"
         "object class=data label=Photo value=text:photo\n",
         b64("photo")},
        {"empty Photo passed over for PHOTO_FILE",
         "object class=data label=Photo value=hex:\n"
         "object class=data label=PHOTO_FILE value=text:file\n",
         b64("file")},
        {"unreadable ones passed over for FACE_PHOTO",
         "object class=data label=Photo value=unreadable\n"
         "object class=data label=PHOTO_FILE value=unreadable\n"
         "object class=data label=FACE_PHOTO value=text:face\n",
         b64("face")},
        {"only a photo certificate", "object class=certificate label=Photo value=text:photo\n",
         std::nullopt},
        {"no photo", "", std::nullopt},
    };
    for (const Case& c : cases) {
        FakeModule fake(std::string(READER) + c.objects);
        const auto identity = read_identity_from(fake);
        ASSERT_TRUE(identity) << c.name;
        EXPECT_EQ(identity->photoB64, c.photo) << c.name;
        EXPECT_FALSE(identity->givenName || identity->surname || identity->nationalNumber);
        EXPECT_TRUE(fake.released_cleanly()) << c.name;
    }
}

TEST(ReadIdentity, PhotoSearchFailuresMoveOnToTheNextLabel) {
    // The failed C_FindObjects leaves its search open in the fake, as a real module
    // would, so the next label's search is refused too; the last one is tried anyway.
    FakeModule fake(std::string(READER) +
                    "object class=data label=FACE_PHOTO value=text:face\n"
                    "rv C_FindObjectsInit#1 0x30\n"
                    "rv C_FindObjects#1 0x30\n");
    const auto identity = read_identity_from(fake);
    ASSERT_TRUE(identity);
    EXPECT_EQ(fake.calls_of("C_FindObjectsInit").size(), 3u);
    EXPECT_TRUE(fake.released_cleanly());
}

}  // namespace
}  // namespace vornalt
