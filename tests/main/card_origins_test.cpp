// The build's choice of which pages may reach the card: both settings are checked
// here whichever one this build was made with.
#include "main/card_origins.hpp"

#include <gtest/gtest.h>

#include "main/handle_request.hpp"
#include "main/self_test.hpp"
#include "recovery/origin.hpp"
#include "support/recovery_requests.hpp"

namespace vornalt {
namespace {

const std::string GOOD = "https://app." SERVICE_DOMAIN;
const std::string REFUSED_MESSAGE = "the eID card is only available on " SERVICE_DOMAIN;

TEST(CardOrigins, ServiceLimitsTheThreeCardRequestsToTheRecoverysOrigins) {
    struct Case {
        std::string type;
        std::optional<std::string> origin;
        bool allowed_with_service;
    };
    const std::vector<Case> cases = {
        {"readIdentity", GOOD, true},
        {"readBundle", "https://" SERVICE_DOMAIN ":8443", true},
        {"signChallenge", GOOD, true},
        {"readIdentity", std::nullopt, false},
        {"readBundle", "https://evil.example", false},
        {"signChallenge", "http://app." SERVICE_DOMAIN, false},
        {"signChallenge", "https://app." SERVICE_DOMAIN ".evil.example", false},
        {"signChallenge", "https://APP." SERVICE_DOMAIN, false},
        {"signChallenge", "", false},
        // status shows nothing of the card; the recovery checks its own origin.
        {"status", std::nullopt, true},
        {"recoveryChallenge", "https://evil.example", true},
        {"unknown", std::nullopt, true},
    };
    for (const Case& c : cases) {
        const std::string name = c.type + " from " + c.origin.value_or("(none)");
        EXPECT_TRUE(check_card_origin(c.type, c.origin, CardOrigins::any)) << name;
        const auto result = check_card_origin(c.type, c.origin, CardOrigins::service);
        EXPECT_EQ(result.has_value(), c.allowed_with_service) << name;
        if (!result) {
            EXPECT_EQ(result.error(), (BridgeError{"origin-not-allowed", REFUSED_MESSAGE})) << name;
        }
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
