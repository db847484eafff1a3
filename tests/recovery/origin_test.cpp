#include "recovery/origin.hpp"

#include <gtest/gtest.h>

namespace vornalt {
namespace {

const std::string D = SERVICE_DOMAIN;

TEST(CheckOrigin, AllowsTheServiceDomainAndItsSubdomains) {
    const std::string allowed[] = {
        "https://" + D,
        "https://" + D + ":443",
        "https://app." + D,
        "https://a-1.b2." + D + ":8443",
        "https://" + D + ":00000",
        "https://" + D + ":99999",
    };
    for (const std::string& origin : allowed) EXPECT_TRUE(check_origin(origin)) << origin;
}

TEST(CheckOrigin, RefusesEverythingElseWithOneMessage) {
    const std::string refused[] = {
        "",
        "http://" + D,
        "HTTPS://" + D,
        "Https://" + D,
        "https://" + D + "/",
        "https://" + D + "/path",
        "https://" + D + ":",
        "https://" + D + ":123456",
        "https://" + D + ":44a",
        "https://" + D + ":+443",
        "https://" + D + ".",
        "https://." + D,
        "https://a.." + D,
        "https://App." + D,
        "https://" + std::string(1, static_cast<char>(std::toupper(D[0]))) + D.substr(1),
        "https://evil" + D,
        "https://" + D + ".evil.example",
        "https://user@" + D,
        "https://user:pass@" + D,
        "https://" + D + "@evil.example",
        "https://evil.example#." + D,
        "https://evil.example?." + D,
        "https://[::1]:443",
        "https://%61pp." + D,
        "https://a_b." + D,
        "https://a b." + D,
        "https://\xC3\xA9." + D,
        "https://" + D + ":443:443",
        " https://" + D,
        "https://" + D + "\n",
        "https://",
    };
    for (const std::string& origin : refused) {
        auto result = check_origin(origin);
        ASSERT_FALSE(result) << origin;
        EXPECT_EQ(result.error(),
                  (BridgeError{"origin-not-allowed", "recovery is only available on " + D}));
    }
}

}  // namespace
}  // namespace vornalt
