#include "card/mock_card.hpp"

#include "card/encoding.hpp"

namespace vornalt {

namespace {

Bytes ascii_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

}  // namespace

CardStatus MockCard::describe() const {
    return CardStatus{"mock", {std::string(MOCK_READER)}, true};
}

Result<CardIdentity> MockCard::read_identity() const {
    return CardIdentity{"Mock", "Citizen", "00000000000", std::string(MOCK_PHOTO_B64)};
}

Result<CardBundle> MockCard::read_bundle() const {
    CardBundle bundle;
    bundle.certChain = {std::string(MOCK_CERT)};
    bundle.photoB64 = std::string(MOCK_PHOTO_B64);
    bundle.dataObjects = {{"MOCK_IDENTITY_FILE", "TU9DS19JRA=="},
                          {"MOCK_IDENTITY_SIGN_FILE", "TU9DS19TSUc="}};
    return bundle;
}

// Not a signature: 256 bytes S[i] = C[i mod 32] XOR i, so tests can predict it.
Result<SignatureResult> MockCard::sign_challenge(std::string_view challenge,
                                                 const std::optional<std::string>&) const {
    const auto parsed = parse_challenge(challenge);
    if (!parsed) return std::unexpected(parsed.error());
    std::array<std::uint8_t, 256> signature;
    for (std::size_t i = 0; i < signature.size(); ++i) {
        signature[i] = static_cast<std::uint8_t>((*parsed)[i % 32] ^ i);
    }
    return SignatureResult{to_hex(signature), to_hex(*parsed), "mock", {std::string(MOCK_CERT)}};
}

Result<CardEvidence> MockCard::read_evidence(std::string_view challenge,
                                             const std::optional<std::string>& origin) const {
    auto signed_result = sign_challenge(challenge, origin);
    if (!signed_result) return std::unexpected(signed_result.error());
    return CardEvidence{std::move(*signed_result), ascii_bytes("MOCK_DATA_FILE"),
                        ascii_bytes("MOCK_SIGN_DATA_FILE"), ascii_bytes("MOCK_CERT_RN_FILE"),
                        ascii_bytes("MOCK_PHOTO_FILE")};
}

}  // namespace vornalt
