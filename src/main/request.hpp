#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "main/quoted_part.hpp"

namespace vornalt {

// A decoded request. The field order is the order of the array form.
struct Request {
    std::string id;
    std::string type;
    std::optional<std::string> challenge;
    std::optional<std::string> origin;
    std::optional<std::uint8_t> op;
    std::optional<std::string> did;
    std::optional<std::string> key;
    std::optional<std::string> appAttestKeyId;
    std::optional<std::string> pairingSessionId;
    std::optional<std::string> nonce;
    std::optional<std::string> challengeBlockHash;
    std::optional<std::string> ephX25519Pub;

    friend bool operator==(const Request&, const Request&) = default;
};

// One line: the problem, then " at line L column C".
struct DecodeError {
    std::string description;
    std::optional<QuotedPart> quoted;  // a value of the payload repeated in the description
};

std::expected<Request, DecodeError> decode_request(std::string_view payload);

}  // namespace vornalt
