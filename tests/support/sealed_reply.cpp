#include "support/sealed_reply.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/bridge_process.hpp"

namespace vornalt::test {

namespace {

std::string hex_of(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) hex += {DIGITS[c >> 4], DIGITS[c & 15]};
    return hex;
}

std::string bytes_of_hex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

}  // namespace

std::string base64_decode(std::string_view text) {
    static const std::string ALPHABET =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        const auto value = ALPHABET.find(c);
        if (value == std::string::npos) {
            ADD_FAILURE() << "not base64: " << text;
            return {};
        }
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return bytes;
}

std::optional<std::string> open_sealed_reply(std::string_view private_key_hex,
                                             std::string_view info, std::string_view enc_base64,
                                             std::string_view ciphertext_base64) {
    ProcessOptions options;
    options.args = {std::string(VORNALT_TESTS_DIR) + "/support/hpke_open.mjs",
                    std::string(private_key_hex), hex_of(info), hex_of(base64_decode(enc_base64)),
                    hex_of(base64_decode(ciphertext_base64))};
    const ProcessResult result = run_program(VORNALT_NODE_EXE, "", options);
    // 1 is the opener's "does not open"; anything else but 0 is a broken harness.
    if (result.exit_status != 0 && result.exit_status != 1) {
        ADD_FAILURE() << "hpke_open.mjs could not run (status " << result.exit_status
                      << "): " << result.err;
    }
    if (result.exit_status != 0) return std::nullopt;
    std::string hex = result.out;
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
    return bytes_of_hex(hex);
}

std::optional<std::string> json_member(std::string_view json, std::string_view key) {
    const auto parsed = nlohmann::json::parse(json, nullptr, false);
    if (!parsed.is_object() || !parsed.contains(key) || !parsed[std::string(key)].is_string()) {
        return std::nullopt;
    }
    return parsed[std::string(key)].get<std::string>();
}

}  // namespace vornalt::test
