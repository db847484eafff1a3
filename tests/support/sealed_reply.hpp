#pragma once
// Opens what the bridge sealed with an independent HPKE implementation (the pure
// JavaScript @hpke packages, run by tests/support/hpke_open.mjs), so the tests never
// trust the program's own code for it.
#include <optional>
#include <string>
#include <string_view>

namespace vornalt::test {

std::string base64_decode(std::string_view text);

// The plaintext, or nothing when the seal does not open with this key and info.
std::optional<std::string> open_sealed_reply(std::string_view private_key_hex,
                                             std::string_view info, std::string_view enc_base64,
                                             std::string_view ciphertext_base64);

// Reads the value of one member from a flat JSON object written by the bridge.
std::optional<std::string> json_member(std::string_view json, std::string_view key);

}  // namespace vornalt::test
