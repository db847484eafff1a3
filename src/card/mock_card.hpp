#pragma once
// A card that answers every operation with fixed data: no reader, card or middleware.
#include <string_view>

#include "card/card.hpp"

namespace vornalt {

inline constexpr std::string_view MOCK_CERT = "TU9DSw==";
inline constexpr std::string_view MOCK_PHOTO_B64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNk+"
    "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
inline constexpr std::string_view MOCK_READER = "Mock eID Reader (VORNALT_BRIDGE_MOCK)";

class MockCard final : public Card {
public:
    CardStatus describe() const override;
    Result<CardIdentity> read_identity() const override;
    Result<CardBundle> read_bundle() const override;
    Result<SignatureResult> sign_challenge(std::string_view challenge,
                                           const std::optional<std::string>& origin) const override;
    Result<CardEvidence> read_evidence(std::string_view challenge,
                                       const std::optional<std::string>& origin) const override;
};

}  // namespace vornalt
