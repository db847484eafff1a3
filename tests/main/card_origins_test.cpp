// The build's choice of which pages may reach the card: both settings are checked
// here whichever one this build was made with.
#include "main/card_origins.hpp"

#include <gtest/gtest.h>

#include "main/handle_request.hpp"
#include "main/self_test.hpp"
#include "recovery/origin.hpp"
#include "support/fake_pkcs11_fixture.hpp"
#include "support/recovery_requests.hpp"

namespace vornalt {
namespace {

const std::string GOOD = "https://app." SERVICE_DOMAIN;
const std::string REFUSED_MESSAGE = "the eID card is only available on " SERVICE_DOMAIN;
const std::string RECOVERY_REFUSED_MESSAGE = "recovery is only available on " SERVICE_DOMAIN;

TEST(CardOrigins, ServiceLimitsTheThreeCardRequestsAndEveryBuildTheRecovery) {
    enum class Refused { never, with_service, always };
    struct Case {
        std::string type;
        std::optional<std::string> origin;
        Refused refused;
    };
    const std::vector<Case> cases = {
        {"readIdentity", GOOD, Refused::never},
        {"readBundle", "https://" SERVICE_DOMAIN ":8443", Refused::never},
        {"signChallenge", GOOD, Refused::never},
        {"readIdentity", std::nullopt, Refused::with_service},
        {"readBundle", "https://evil.example", Refused::with_service},
        {"signChallenge", "http://app." SERVICE_DOMAIN, Refused::with_service},
        {"signChallenge", "https://app." SERVICE_DOMAIN ".evil.example", Refused::with_service},
        {"signChallenge", "https://APP." SERVICE_DOMAIN, Refused::with_service},
        {"signChallenge", "", Refused::with_service},
        // status shows nothing of the card.
        {"status", std::nullopt, Refused::never},
        {"status", "https://evil.example", Refused::never},
        {"unknown", std::nullopt, Refused::never},
        // The recovery's own rule and answer, whatever the build.
        {"recoveryChallenge", GOOD, Refused::never},
        {"recoveryChallenge", "https://evil.example", Refused::always},
        {"recoveryChallenge", std::nullopt, Refused::always},
        {"recoveryChallenge", "https://" SERVICE_DOMAIN ".", Refused::always},
    };
    for (const Case& c : cases) {
        const std::string name = c.type + " from " + c.origin.value_or("(none)");
        const BridgeError expected{"origin-not-allowed", c.type == "recoveryChallenge"
                                                             ? RECOVERY_REFUSED_MESSAGE
                                                             : REFUSED_MESSAGE};
        for (const CardOrigins setting : {CardOrigins::any, CardOrigins::service}) {
            const bool refused =
                c.refused == Refused::always ||
                (c.refused == Refused::with_service && setting == CardOrigins::service);
            const auto result = check_card_origin(c.type, c.origin, setting);
            EXPECT_EQ(result.has_value(), !refused)
                << name << (setting == CardOrigins::any ? " (any)" : " (service)");
            if (!result) {
                EXPECT_EQ(result.error(), expected) << name;
            }
        }
    }
}

// Answers `payload` with the middleware backend while VORNALT_BEID_LIB names `library`.
Response handle_with_library(const std::string& payload, const char* library, CardOrigins setting) {
    const char* saved = std::getenv("VORNALT_BEID_LIB");
    const std::optional<std::string> kept =
        saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("VORNALT_BEID_LIB", library, 1);
    const Response response = handle_request(payload, /*use_mock=*/false, setting);
    if (kept) {
        ::setenv("VORNALT_BEID_LIB", kept->c_str(), 1);
    } else {
        ::unsetenv("VORNALT_BEID_LIB");
    }
    return response;
}

// A foreign page's recovery is refused before the middleware is looked for: it learns
// the recovery's answer, not whether the middleware is installed, and the middleware
// is never loaded or initialised for it.
TEST(CardOrigins, AForeignRecoveryIsRefusedBeforeAnyMiddlewareIsLoaded) {
    const std::string foreign =
        test::valid_recovery_json(test::PHONE_KEY_21, "https://evil.example");
    const std::string refused = R"({"id":"r","ok":false,"error":")" + RECOVERY_REFUSED_MESSAGE +
                                R"(","code":"origin-not-allowed"})";
    for (const CardOrigins setting : {CardOrigins::any, CardOrigins::service}) {
        const Response without_middleware =
            handle_with_library(foreign, "/nonexistent/libbeidpkcs11.so.0", setting);
        EXPECT_EQ(encode_response(without_middleware).value(), refused);

        const test::FakeModule fake("slot 1 token Reader One\n");
        const Response with_middleware = handle_with_library(foreign, FAKE_PKCS11_PATH, setting);
        EXPECT_EQ(encode_response(with_middleware).value(), refused);
        EXPECT_EQ(fake.functions(), std::vector<std::string>{}) << "the middleware was used";
    }
}

TEST(CardOrigins, RequestsAreRefusedBeforeAnyMiddlewareIsLoaded) {
    // No middleware at all: a refused request never gets as far as looking for one.
    const char* saved = std::getenv("VORNALT_BEID_LIB");
    ::setenv("VORNALT_BEID_LIB", "/nonexistent/libbeidpkcs11.so.0", 1);
    const Response refused = handle_request(
        R"({"id":"a","type":"signChallenge","challenge":"00","origin":"https://evil.example"})",
        /*use_mock=*/false, CardOrigins::service);
    if (saved != nullptr) {
        ::setenv("VORNALT_BEID_LIB", saved, 1);
    } else {
        ::unsetenv("VORNALT_BEID_LIB");
    }
    EXPECT_EQ(encode_response(refused).value(), R"({"id":"a","ok":false,"error":")" +
                                                    REFUSED_MESSAGE +
                                                    R"(","code":"origin-not-allowed"})");

    const Response read =
        handle_request(R"({"id":"b","type":"readIdentity","origin":")" + GOOD + R"("})", true,
                       CardOrigins::service);
    EXPECT_TRUE(read.ok);
    const Response open =
        handle_request(R"({"id":"c","type":"readBundle"})", true, CardOrigins::any);
    EXPECT_TRUE(open.ok);
}

TEST(CardOrigins, TheSelfTestPassesWithEitherSetting) {
    for (const CardOrigins setting : {CardOrigins::any, CardOrigins::service}) {
        for (const std::string& request : self_test_requests()) {
            EXPECT_TRUE(handle_request(request, /*use_mock=*/true, setting).ok) << request;
        }
    }
}

}  // namespace
}  // namespace vornalt
