#include <gtest/gtest.h>

#include "card/error_codes.hpp"
#include "pkcs11_card/pkcs11_card.hpp"
#include "support/fake_pkcs11_fixture.hpp"
#include "support/return_value_texts.hpp"

namespace vornalt {
namespace {

using test::call_failed_text;
using test::FakeModule;
using test::run_on_card;

Result<CardIdentity> read_identity_from(const FakeModule& fake) {
    return run_on_card(fake, [](const Pkcs11Card& card) { return card.read_identity(); });
}

std::string not_recognized_message(const std::string& attempts) {
    return "the eID middleware does not recognize the card on any interface (" + attempts +
           "). Usual causes: the Belgian eID software is older than the card \xE2\x80\x94 update "
           "it "
           "from eid.belgium.be \xE2\x80\x94 or the card is inserted wrong / not a Belgian eID. "
           "Check the card opens in the eID Viewer first.";
}

const std::string NOT_RECOGNIZED = call_failed_text("OpenSession", "CKR_TOKEN_NOT_RECOGNIZED");

TEST(OpenSession, OpensReadOnlyOnTheFirstSlotThatAcceptsAndDropsEarlierFailures) {
    FakeModule fake(
        "slot 1 token Reader A\n"
        "slot 2 token Reader B\n"
        "rv C_OpenSession@1 0xE1\n");
    const auto identity = read_identity_from(fake);
    ASSERT_TRUE(identity) << identity.error().message;

    const auto opens = fake.calls_of("C_OpenSession");
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[1].args.at("slot"), "2");
    for (const auto& open : opens) {
        EXPECT_EQ(open.args.at("flags"), "4") << open.line;  // CKF_SERIAL_SESSION, not RW
        EXPECT_EQ(open.args.at("application"), "null");
        EXPECT_EQ(open.args.at("notify"), "null");
    }
    EXPECT_EQ(fake.calls_of("C_GetSlotList").at(0).args.at("token_present"), "1");
    EXPECT_TRUE(fake.released_cleanly());
}

TEST(OpenSession, FailuresOnEverySlotAreReportedWithEachAttempt) {
    struct Case {
        std::string name;
        std::string scenario;
        BridgeError expected;
    };
    const std::vector<Case> cases = {
        {"all not recognized",
         "slot 1 token Reader A\nslot 2 token Reader B\nrv C_OpenSession 0xE1\n",
         {code::token_not_recognized,
          not_recognized_message("Reader A: " + NOT_RECOGNIZED + "; Reader B: " + NOT_RECOGNIZED)}},
        {"mixed failures",
         "slot 1 token Reader A\nslot 2 token Reader B\nrv C_OpenSession@1 0xE1\n"
         "rv C_OpenSession@2 0xE0\n",
         {code::session,
          "could not open a session on any slot (Reader A: " + NOT_RECOGNIZED +
              "; Reader B: " + call_failed_text("OpenSession", "CKR_TOKEN_NOT_PRESENT") + ")"}},
        {"slot info failing names the slot by number",
         "slot 7 token Reader A\nrv C_OpenSession 0xE1\nrv C_GetSlotInfo 0x6\n",
         {code::token_not_recognized, not_recognized_message("slot 7: " + NOT_RECOGNIZED)}},
        {"blank description names the slot by the empty text",
         "slot 3 token    \nrv C_OpenSession 0x6\n",
         {code::session, "could not open a session on any slot (: " +
                             call_failed_text("OpenSession", "CKR_FUNCTION_FAILED") + ")"}},
        {"a missing C_OpenSession is no recognition failure",
         "slot 3 token Reader\nnull C_OpenSession\n",
         {code::session,
          "could not open a session on any slot (Reader: Calling a NULL function "
          "pointer)"}},
    };
    for (const Case& c : cases) {
        FakeModule fake(c.scenario);
        const auto identity = read_identity_from(fake);
        ASSERT_FALSE(identity) << c.name;
        EXPECT_EQ(identity.error(), c.expected) << c.name;
        EXPECT_TRUE(fake.released_cleanly()) << c.name;
    }
}

TEST(OpenSession, SlotEnumerationFailuresAndNoCard) {
    struct Case {
        std::string name;
        std::string scenario;
        BridgeError expected;
    };
    const std::string general_error = call_failed_text("GetSlotList", "CKR_GENERAL_ERROR");
    const std::vector<Case> cases = {
        {"readers without a card",
         "slot 1 empty Reader A\n",
         {code::no_card, "no eID card in the reader"}},
        {"no readers", "", {code::no_card, "no eID card in the reader"}},
        {"count fails",
         "slot 1 token Reader A\nrv C_GetSlotList#1 0x30\n",
         {code::session,
          "slot enumeration failed: " + call_failed_text("GetSlotList", "CKR_DEVICE_ERROR")}},
        {"list fails",
         "slot 1 token Reader A\nrv C_GetSlotList#2 0x6\n",
         {code::session,
          "slot enumeration failed: " + call_failed_text("GetSlotList", "CKR_FUNCTION_FAILED")}},
        {"the list never fits",
         "slot 1 token Reader A\nrv C_GetSlotList#2+ 0x150\n",
         {code::session,
          "slot enumeration failed: " + call_failed_text("GetSlotList", "CKR_BUFFER_TOO_SMALL")}},
        {"an impossible slot count",
         "slot 1 token Reader A\nabsurd C_GetSlotList\n",
         {code::session, "slot enumeration failed: " + general_error}},
        {"no C_GetSlotList",
         "slot 1 token Reader A\nnull C_GetSlotList\n",
         {code::session, "slot enumeration failed: Calling a NULL function pointer"}},
    };
    for (const Case& c : cases) {
        FakeModule fake(c.scenario);
        const auto identity = read_identity_from(fake);
        ASSERT_FALSE(identity) << c.name;
        EXPECT_EQ(identity.error(), c.expected) << c.name;
        EXPECT_FALSE(fake.called("C_OpenSession")) << c.name;
        EXPECT_LE(fake.calls_of("C_GetSlotList").size(), 17u) << c.name;
        EXPECT_TRUE(fake.released_cleanly()) << c.name;
    }
}

TEST(OpenSession, ListIsFetchedAgainWhenAReaderArrivesBetweenTheCalls) {
    FakeModule fake(
        "slot 1 token Reader A\n"
        "slot 2 token Reader B\n"
        "appear 2 2\n"
        "rv C_OpenSession@1 0xE1\n");
    ASSERT_TRUE(read_identity_from(fake));
    const auto lists = fake.calls_of("C_GetSlotList");
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists[0].args.at("count"), "1");
    EXPECT_EQ(lists[1].result, 0x150u);  // room for one, two there now
    EXPECT_EQ(lists[2].args.at("count"), "2");
    EXPECT_EQ(fake.calls_of("C_OpenSession").back().args.at("slot"), "2");
}

TEST(OpenSession, FirstReaderArrivingBetweenTheCallsIsFound) {
    // The empty list goes out as a null pointer, so the second call only counts again.
    FakeModule fake("slot 1 token Reader A\nappear 1 2\n");
    ASSERT_TRUE(read_identity_from(fake));
    const auto lists = fake.calls_of("C_GetSlotList");
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists[0].args.at("count"), "0");
    EXPECT_EQ(lists[2].args.at("list"), "set");
    EXPECT_EQ(fake.calls_of("C_OpenSession").at(0).args.at("slot"), "1");
    EXPECT_TRUE(fake.released_cleanly());
}

// OpenSC leaves a card it does not recognise out of the token-present list until its
// slot's C_GetSlotInfo has been called, and then opens a session on it all the same.
// Status and the card requests must agree that the card is in, and the user hears
// why it cannot be used.
TEST(OpenSession, CardLeftOutOfTheTokenListAgreesWithStatus) {
    struct Case {
        std::string name;
        std::string scenario;
        bool card_present;
        std::optional<BridgeError> expected;  // nothing: the session opens
    };
    const std::string unlisted =
        "slot 1 empty Reader A\nslot 2 token Reader B\nlisted_after_info 2\n";
    const std::vector<Case> cases = {
        {"token info not recognised", unlisted + "rv C_GetTokenInfo@2 0xE1\n", true,
         BridgeError{
             code::token_not_recognized,
             not_recognized_message("Reader B: " +
                                    call_failed_text("GetTokenInfo", "CKR_TOKEN_NOT_RECOGNIZED"))}},
        {"session refused", unlisted + "rv C_OpenSession 0xE1\n", true,
         BridgeError{code::token_not_recognized,
                     not_recognized_message("Reader B: " + NOT_RECOGNIZED)}},
        {"card that opens", unlisted, true, std::nullopt},
        {"slot information unreadable", unlisted + "rv C_GetSlotInfo 0x6\n", false,
         BridgeError{code::no_card, "no eID card in the reader"}},
        {"full list fails", unlisted + "rv C_GetSlotList#3+ 0x6\n", false,
         BridgeError{code::no_card, "no eID card in the reader"}},
    };
    for (const Case& c : cases) {
        FakeModule fake(c.scenario);
        const auto status = run_on_card(
            fake, [](const Pkcs11Card& card) -> Result<CardStatus> { return card.describe(); });
        ASSERT_TRUE(status) << c.name;
        EXPECT_EQ(status->cardPresent, c.card_present) << c.name;

        fake.forget_calls();  // loading again starts the module afresh, as a new request does
        const auto identity = read_identity_from(fake);
        EXPECT_EQ(identity.has_value(), !c.expected) << c.name;
        if (c.expected && !identity) {
            EXPECT_EQ(identity.error(), *c.expected) << c.name;
        }
        if (c.name == "token info not recognised") {
            EXPECT_FALSE(fake.called("C_OpenSession"));
        }
        EXPECT_TRUE(fake.released_cleanly()) << c.name;
    }
}

TEST(Describe, ListsNamedReadersAndWhetherACardIsIn) {
    FakeModule fake(
        "slot 1 empty   Reader A   \n"
        "slot 2 token Reader B\n"
        "slot 3 empty      \n"
        "slot 4 empty Reader D\n"
        "slot 5 empty hex:52c3a9616465ff72\n"
        "rv C_GetSlotInfo@4 0x3\n");
    const auto status = run_on_card(
        fake, [](const Pkcs11Card& card) -> Result<CardStatus> { return card.describe(); });
    ASSERT_TRUE(status);
    EXPECT_EQ(status->middleware, "beid");
    EXPECT_EQ(status->readers, (std::vector<std::string>{"Reader A", "Reader B",
                                                         "R\xC3\xA9"
                                                         "ade\xEF\xBF\xBDr"}));
    EXPECT_TRUE(status->cardPresent);
    EXPECT_FALSE(fake.called("C_OpenSession"));
    EXPECT_FALSE(fake.called("C_Login"));
    EXPECT_EQ(fake.calls_of("C_GetSlotList").at(0).args.at("token_present"), "0");
    EXPECT_TRUE(fake.released_cleanly());
}

TEST(Describe, NeverFailsAndReportsWhatItCouldRead) {
    struct Case {
        std::string name;
        std::string scenario;
        std::vector<std::string> readers;
        bool card_present;
    };
    const std::vector<Case> cases = {
        {"readers but no card", "slot 1 empty Reader A\n", {"Reader A"}, false},
        {"enumeration fails", "slot 1 token Reader A\nrv C_GetSlotList 0x6\n", {}, false},
        {"only the token list fails",
         "slot 1 token Reader A\nrv C_GetSlotList#3 0x6\n",
         {"Reader A"},
         false},
        {"no readers at all", "", {}, false},
    };
    for (const Case& c : cases) {
        FakeModule fake(c.scenario);
        const auto status = run_on_card(
            fake, [](const Pkcs11Card& card) -> Result<CardStatus> { return card.describe(); });
        ASSERT_TRUE(status) << c.name;
        EXPECT_EQ(status->readers, c.readers) << c.name;
        EXPECT_EQ(status->cardPresent, c.card_present) << c.name;
        EXPECT_TRUE(fake.released_cleanly()) << c.name;
    }
}

}  // namespace
}  // namespace vornalt
