#pragma once
// A valid recovery request (the self-test's fields) for the tests to start from.
#include <string>
#include <string_view>

#include "recovery/recovery_request.hpp"

namespace vornalt::test {

// X25519 public keys whose private keys are 0x21 (the self-test's) and 0x22 repeated.
inline constexpr std::string_view PHONE_KEY_21 =
    "7d34a4815fa6b982535e60af3bd9b49556816080f1641ff81d2b7c8ae8268a44";
inline constexpr std::string_view PHONE_KEY_22 =
    "0faa684ed28867b97f4a6a2dee5df8ce974e76b7018e3f22a1c4cf2678570f20";
inline constexpr std::string_view ALLOWED_ORIGIN = "https://app." SERVICE_DOMAIN;

inline RecoveryFields valid_recovery_request(std::string_view phone_key = PHONE_KEY_21,
                                             std::uint8_t op = 1) {
    RecoveryFields r;
    r.origin = std::string(ALLOWED_ORIGIN);
    r.op = op;
    r.did = "01010101010101010101010101010101";
    r.key = "0303030303030303030303030303030303030303030303030303030303030303";
    r.appAttestKeyId = "2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a";
    r.ephX25519Pub = std::string(phone_key);
    r.pairingSessionId = "10101010101010101010101010101010";
    r.nonce = "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b";
    r.challengeBlockHash = "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c";
    return r;
}

// The members of that request after "id" and "type", as JSON text (op 1).
inline std::string valid_recovery_members(std::string_view phone_key,
                                          std::string_view origin = ALLOWED_ORIGIN) {
    const RecoveryFields r = valid_recovery_request(phone_key);
    return R"("op":1,"did":")" + *r.did + R"(","key":")" + *r.key + R"(","appAttestKeyId":")" +
           *r.appAttestKeyId + R"(","ephX25519Pub":")" + *r.ephX25519Pub +
           R"(","pairingSessionId":")" + *r.pairingSessionId + R"(","nonce":")" + *r.nonce +
           R"(","challengeBlockHash":")" + *r.challengeBlockHash + R"(","origin":")" +
           std::string(origin) + R"(")";
}

// The same request as the JSON text a page sends.
inline std::string valid_recovery_json(std::string_view phone_key,
                                       std::string_view origin = ALLOWED_ORIGIN) {
    return R"({"id":"r","type":"recoveryChallenge",)" + valid_recovery_members(phone_key, origin) +
           "}";
}

}  // namespace vornalt::test
