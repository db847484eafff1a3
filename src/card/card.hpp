#pragma once
// The seam between the dispatcher and the smart card: five operations, each
// answering with its record or a BridgeError that goes to the client unchanged.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "card/bridge_error.hpp"

namespace vornalt {

using Bytes = std::vector<std::uint8_t>;
using DataObjectMap = std::map<std::string, std::string>;  // ordered by key bytes

struct CardStatus {
    std::string middleware;
    std::vector<std::string> readers;
    bool cardPresent = false;
};

struct CardIdentity {
    std::optional<std::string> givenName;
    std::optional<std::string> surname;
    std::optional<std::string> nationalNumber;
    std::optional<std::string> photoB64;
};

struct CardBundle {
    std::vector<std::string> certChain;
    std::optional<std::string> photoB64;
    DataObjectMap dataObjects;
};

struct SignatureResult {
    std::string signature;        // lowercase hex
    std::string signedChallenge;  // 64 lowercase hex digits
    std::string alg;
    std::vector<std::string> certChain;
};

struct CardEvidence {
    SignatureResult signed_;  // "signed" in the reply; the C++ keyword forces the underscore
    Bytes data_file;
    Bytes sign_data_file;
    Bytes cert_rn_file;
    Bytes photo_file;
};

class Card {
public:
    virtual ~Card() = default;
    virtual CardStatus describe() const = 0;
    virtual Result<CardIdentity> read_identity() const = 0;
    virtual Result<CardBundle> read_bundle() const = 0;
    virtual Result<SignatureResult> sign_challenge(
        std::string_view challenge, const std::optional<std::string>& origin) const = 0;
    virtual Result<CardEvidence> read_evidence(std::string_view challenge,
                                               const std::optional<std::string>& origin) const = 0;
};

}  // namespace vornalt
