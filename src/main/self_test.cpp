#include "main/self_test.hpp"

#include <array>
#include <cstdio>
#include <new>
#include <string_view>

#include "main/handle_request.hpp"
#include "main/response.hpp"
#include "platform/stdio.hpp"
#include "recovery/origin.hpp"

namespace vornalt {

// The fourth request's ephX25519Pub is the X25519 public key of the private key
// 0x21 repeated 32 times, so its sealed reply can be opened in tests.
std::span<const std::string> self_test_requests() {
    static const std::array<std::string, 4> requests = {
        R"({"id":"t1","type":"status"})",
        // With an origin, so that a build limiting the card to the service passes too.
        R"({"id":"t2","type":"readIdentity","origin":")" + std::string(SELF_TEST_SIGN_ORIGIN) +
            R"("})",
        R"({"id":"t3","type":"signChallenge","challenge":"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff","origin":")" +
            std::string(SELF_TEST_SIGN_ORIGIN) + R"("})",
        R"({"id":"t4","type":"recoveryChallenge","op":1,"did":"01010101010101010101010101010101",)"
        R"("key":"0303030303030303030303030303030303030303030303030303030303030303",)"
        R"("appAttestKeyId":"2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a",)"
        R"("ephX25519Pub":"7d34a4815fa6b982535e60af3bd9b49556816080f1641ff81d2b7c8ae8268a44",)"
        R"("pairingSessionId":"10101010101010101010101010101010",)"
        R"("nonce":"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b",)"
        R"("challengeBlockHash":"0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c",)"
        R"("origin":")" +
            std::string(SELF_TEST_RECOVERY_ORIGIN) + R"("})",
    };
    return requests;
}

namespace {

// Appends the response and a line feed; false when memory runs out.
bool append_line(const Response& response, std::string& lines) noexcept {
    try {
        if (!encode_response(response, lines)) return false;
        lines.push_back('\n');
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

int run_self_test() {
    bool all_ok = true;
    std::string lines;
    for (const std::string& request : self_test_requests()) {
        const Response response = handle_request(request, /*use_mock=*/true);
        all_ok = all_ok && response.ok;
        if (!append_line(response, lines)) {
            platform::write_stderr_line(
                "[vornalt-bridge] self-test: a response could not be encoded");
            return 1;
        }
    }
    // Standard output is flushed before the verdict goes to standard error.
    (void)platform::write_stdout({}, std::as_bytes(std::span(lines)));
    platform::write_stderr_line(
        all_ok ? "[vornalt-bridge] self-test OK (mock backend, 4/4 responses ok)"
               : "[vornalt-bridge] self-test FAILED");
    return all_ok ? 0 : 1;
}

}  // namespace vornalt
