#pragma once
// The record written back for every request, and its compact JSON form.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "card/bridge_error.hpp"
#include "main/quoted_part.hpp"

namespace vornalt {

struct Identity {
    std::optional<std::string> givenName;
    std::optional<std::string> surname;
    std::optional<std::string> nationalNumber;
};

// Members are written in declaration order; absent optionals are left out.
struct Response {
    std::string id;
    bool ok = true;
    std::optional<std::string> error;
    std::optional<std::string> code;
    std::optional<std::string> bridgeVersion;
    std::optional<std::string> middleware;
    std::optional<std::vector<std::string>> readers;
    std::optional<bool> cardPresent;
    std::optional<Identity> identity;
    std::optional<std::string> photoB64;
    std::optional<std::map<std::string, std::string>> dataObjects;  // byte order of keys
    std::optional<std::string> signature;
    std::optional<std::string> signedChallenge;
    std::optional<std::string> alg;
    std::optional<std::vector<std::string>> certChain;
    std::optional<std::string> enc;
    std::optional<std::string> ciphertext;

    // Not written: where `error` repeats a value of the request (response_limit.hpp).
    std::optional<QuotedPart> quoted_in_error;
};

// The only way an error response is built: nothing but id, ok, error and code.
Response error_response(std::string id, std::string_view code, std::string message,
                        std::optional<QuotedPart> quoted = std::nullopt);
Response error_response(std::string id, const BridgeError& error);

// Sent instead of a response that could not be encoded. Note "code" before "error".
inline constexpr std::string_view FALLBACK_RESPONSE =
    R"({"id":"","ok":false,"code":"internal","error":"serialize failed"})";

// Appends the JSON text of the response to out. Fails only when memory runs out.
bool encode_response(const Response& response, std::string& out) noexcept;
std::optional<std::string> encode_response(const Response& response) noexcept;

// Appends text as a JSON string (with its quotes) using the bridge's escaping.
void append_json_string(std::string& out, std::string_view text);

// How many bytes one byte of text takes once written by append_json_string.
std::size_t json_string_byte_size(unsigned char byte);

}  // namespace vornalt
