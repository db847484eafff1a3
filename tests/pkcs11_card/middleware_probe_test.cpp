// The middleware probe of the diagnosis: every step recorded, the same failures as a
// request, and the middleware released without a login.
#include "pkcs11_card/middleware_probe.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/fake_pkcs11_fixture.hpp"
#include "support/temporary_directory.hpp"

namespace vornalt::test {
namespace {

TEST(MiddlewareProbe, RecordsTheMiddlewareItsReadersAndTheCard) {
    FakeModule fake("slot 1 empty Empty Reader\nslot 2 token Card Reader\n");
    const MiddlewareProbe probe = probe_middleware();

    ASSERT_FALSE(probe.candidates.empty());
    EXPECT_TRUE(probe.candidates[0].from_variable);
    EXPECT_TRUE(probe.candidates[0].exists);
    ASSERT_TRUE(probe.located);
    EXPECT_EQ(*probe.located, FAKE_PKCS11_PATH);
    EXPECT_FALSE(probe.load_failure);
    ASSERT_TRUE(probe.info && *probe.info);
    EXPECT_EQ((*probe.info)->manufacturer, "Vornalt tests");
    EXPECT_EQ((*probe.info)->cryptoki_version, "2.40");

    ASSERT_EQ(probe.readers.size(), 2u);
    EXPECT_EQ(probe.readers[0].name, "Empty Reader");
    EXPECT_FALSE(probe.readers[0].card_present);
    EXPECT_FALSE(probe.readers[0].token_label);
    EXPECT_EQ(probe.readers[1].name, "Card Reader");
    EXPECT_TRUE(probe.readers[1].card_present);
    ASSERT_TRUE(probe.readers[1].token_label && *probe.readers[1].token_label);
    EXPECT_EQ(**probe.readers[1].token_label, "FAKE EID 2");
    ASSERT_TRUE(probe.card_session);
    EXPECT_TRUE(*probe.card_session);

    EXPECT_FALSE(fake.called("C_Login"));
    EXPECT_FALSE(fake.called("C_SignInit"));
    EXPECT_TRUE(fake.released_cleanly());
}

TEST(MiddlewareProbe, CardFailuresAreTheRequestsOwn) {
    const struct {
        const char* scenario;
        std::string_view code;
    } cases[] = {
        {"slot 1 empty Reader\n", "no-card"},
        {"slot 1 token Reader\nrv C_OpenSession 0xE1\nrv C_GetTokenInfo 0xE1\n",
         "token-not-recognized"},
        {"slot 1 token Reader\nrv C_OpenSession 0x30\n", "session"},
    };
    for (const auto& [scenario, code] : cases) {
        FakeModule fake(scenario);
        const MiddlewareProbe probe = probe_middleware();
        ASSERT_TRUE(probe.card_session) << scenario;
        ASSERT_FALSE(*probe.card_session) << scenario;
        EXPECT_EQ(probe.card_session->error().code, code) << scenario;
        // The same message a card request gets.
        const auto request =
            run_on_card(fake, [](const Pkcs11Card& card) { return card.read_identity(); });
        ASSERT_FALSE(request);
        EXPECT_EQ(probe.card_session->error(), request.error()) << scenario;
    }
}

TEST(MiddlewareProbe, TellsAtWhichStepLoadingFailed) {
    TemporaryDirectory folder("vornalt-probe");
    const std::string text_file = (folder.path() / "not-a-library.so").string();
    std::ofstream(text_file) << "not a library\n";
    const struct {
        const char* name;
        std::string library;  // empty: the fake module
        const char* scenario;
        LoadStage stage;
    } cases[] = {
        {"not a library", text_file, "", LoadStage::library},
        {"no entry point", FAKE_PKCS11_NO_ENTRY_PATH, "", LoadStage::function_list},
        {"C_Initialize fails", "", "rv C_Initialize 0x6\n", LoadStage::initialize},
    };
    for (const auto& [name, library, scenario, stage] : cases) {
        FakeModule fake(scenario);
        if (!library.empty()) ::setenv("VORNALT_BEID_LIB", library.c_str(), 1);
        const MiddlewareProbe probe = probe_middleware();
        ASSERT_TRUE(probe.load_failure) << name;
        EXPECT_EQ(probe.load_failure->stage, stage) << name;
        EXPECT_EQ(probe.load_failure->error.code,
                  stage == LoadStage::initialize ? "middleware-init" : "middleware-load")
            << name;
        EXPECT_FALSE(probe.info) << name;
    }
}

}  // namespace
}  // namespace vornalt::test
