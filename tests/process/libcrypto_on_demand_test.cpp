// libcrypto is loaded by the requests that use it and by no other: status, readIdentity
// and readBundle start and answer without it, and where it cannot be had only the
// requests that need it fail.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/bridge_process.hpp"
#include "support/dialog_stand_in.hpp"
#include "support/fake_pkcs11_fixture.hpp"
#include "support/recovery_requests.hpp"

namespace vornalt::test {
namespace {

constexpr std::string_view CARD = R"(slot 1 token Card Reader
object class=data label=DATA_FILE value=hex:0102
object class=data label=PHOTO_FILE value=hex:ffd8ffe0
object class=certificate label=Authentication value=hex:308201
object class=certificate label=CA value=hex:308202
object class=certificate label=Root value=hex:308203
object class=private_key label=Authentication key_type=number:3
sign hex:0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f40
)";

const std::string CARD_REQUESTS = frame(R"({"id":"s","type":"status"})") +
                                  frame(R"({"id":"i","type":"readIdentity"})") +
                                  frame(R"({"id":"b","type":"readBundle"})");

// The dynamic loader's account of every library it maps, on the bridge's stderr.
ProcessOptions with_loader_log(bool mock) {
    ProcessOptions options;
    options.env["LD_DEBUG"] = "files";
    options.env["VORNALT_BRIDGE_MOCK"] = mock ? std::optional<std::string>("1") : std::nullopt;
    return options;
}

bool all_ok(const std::string& out, std::size_t expected) {
    const auto frames = split_frames(out);
    return frames.size() == expected && std::ranges::all_of(frames, [](const std::string& f) {
               return f.find(R"("ok":true)") != std::string::npos;
           });
}

TEST(LibcryptoOnDemand, CardRequestsDoNotLoadIt) {
    FakeModule fake(CARD);
    for (const bool mock : {false, true}) {
        const ProcessResult result = run_bridge(CARD_REQUESTS, with_loader_log(mock));
        ASSERT_EQ(result.exit_status, 0) << result.err;
        EXPECT_TRUE(all_ok(result.out, 3)) << result.out;
        EXPECT_NE(result.err.find("file="), std::string::npos) << "no loader log";
        EXPECT_EQ(result.err.find("libcrypto"), std::string::npos)
            << (mock ? "mock: " : "module: ") << result.err;
    }
}

// The same log shows the library once a request needs it.
TEST(LibcryptoOnDemand, RequestsThatNeedItLoadIt) {
    FakeModule fake(CARD);
    const std::string sign =
        frame(R"({"id":"c","type":"signChallenge","challenge":")" + std::string(64, 'a') + R"("})");
    const ProcessResult signed_ = run_bridge(CARD_REQUESTS + sign, with_loader_log(false));
    EXPECT_TRUE(all_ok(signed_.out, 4)) << signed_.out;
    EXPECT_NE(signed_.err.find("file=libcrypto.so.3"), std::string::npos) << signed_.err;

    const ProcessResult recovered =
        run_bridge(CARD_REQUESTS + frame(valid_recovery_json(PHONE_KEY_21)), with_loader_log(true));
    EXPECT_TRUE(all_ok(recovered.out, 4)) << recovered.out;
    EXPECT_NE(recovered.err.find("file=libcrypto.so.3"), std::string::npos) << recovered.err;
}

// A libcrypto.so.3 without the functions found first on the library path: the requests
// that need it answer "internal" naming what is missing, before any PIN or dialog;
// every other request is served as before, also after them.
TEST(LibcryptoOnDemand, WithoutItOnlyTheRequestsThatNeedItFail) {
    FakeModule fake(CARD);
    ProcessOptions options;
    options.env["VORNALT_BRIDGE_MOCK"] = std::nullopt;
    options.env["LD_LIBRARY_PATH"] = LIBCRYPTO_STUB_DIR;
    const ProcessResult result =
        run_bridge(frame(R"({"id":"s1","type":"status"})") +
                       frame(R"({"id":"c","type":"signChallenge","challenge":")" +
                             std::string(64, 'a') + R"("})") +
                       frame(valid_recovery_json(PHONE_KEY_21)) + CARD_REQUESTS,
                   options);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const auto frames = split_frames(result.out);
    ASSERT_EQ(frames.size(), 6u) << result.out;
    EXPECT_TRUE(frames[0].starts_with(R"({"id":"s1","ok":true,)")) << frames[0];
    const std::string missing =
        R"("ok":false,"error":"libcrypto.so.3 has no function CRYPTO_memcmp","code":"internal"})";
    EXPECT_EQ(frames[1], R"({"id":"c",)" + missing);
    EXPECT_EQ(frames[2], R"({"id":"r",)" + missing);
    for (std::size_t k = 3; k < frames.size(); ++k) {
        EXPECT_NE(frames[k].find(R"("ok":true)"), std::string::npos) << frames[k];
    }
    EXPECT_FALSE(fake.called("C_Login"));
    EXPECT_EQ(result.err, "");
}

// A card on which signing and a recovery go all the way.
constexpr std::string_view FULL_CARD = R"(slot 1 token Card Reader
object class=data label=DATA_FILE value=hex:0102
object class=data label=SIGN_DATA_FILE value=hex:03
object class=data label=CERT_RN_FILE value=hex:04
object class=data label=PHOTO_FILE value=hex:ffd8ffe0
object class=certificate label=Authentication value=hex:308201
object class=certificate label=CA value=hex:308202
object class=certificate label=Root value=hex:308203
object class=private_key label=Authentication key_type=number:3
sign hex:0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f40
)";

// A middleware linked against a libcrypto.so.3 of its own, found through its RUNPATH
// (a stub with none of the bridge's functions but the first), that stays in the process
// once loaded. Its copy must never become the bridge's, whether the first request that
// needs libcrypto comes before the middleware was ever loaded or after a status request
// left the middleware, and its copy, behind.
TEST(LibcryptoOnDemand, AMiddlewaresOwnLibcryptoIsNotTakenForTheSystems) {
    const std::string sign =
        frame(R"({"id":"c","type":"signChallenge","challenge":")" + std::string(64, 'a') + R"("})");
    const std::string recover = frame(valid_recovery_json(PHONE_KEY_21));
    const std::vector<std::pair<std::string, std::string>> orders = {
        {"signing first", sign + recover + CARD_REQUESTS},
        {"status first", CARD_REQUESTS + sign + recover},
    };
    for (const auto& [order, input] : orders) {
        FakeModule fake(FULL_CARD);
        DialogStandIn dialog;
        ProcessOptions options;
        options.env = dialog.environment();
        options.env["VORNALT_BRIDGE_MOCK"] = std::nullopt;
        options.env["VORNALT_BEID_LIB"] = FAKE_PKCS11_PRIVATE_LIBCRYPTO_PATH;
        const ProcessResult result = run_bridge(input, options);
        ASSERT_EQ(result.exit_status, 0) << order << ": " << result.err;
        EXPECT_TRUE(all_ok(result.out, 5)) << order << ": " << result.out;
        EXPECT_TRUE(dialog.shown()) << order;
        EXPECT_TRUE(fake.called("C_Sign")) << order;
    }
}

}  // namespace
}  // namespace vornalt::test
