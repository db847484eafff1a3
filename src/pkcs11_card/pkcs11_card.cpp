#include "pkcs11_card/pkcs11_card.hpp"

#include <array>

#include "card/encoding.hpp"
#include "pkcs11_card/card_files.hpp"
#include "pkcs11_card/card_session.hpp"
#include "pkcs11_card/middleware_context.hpp"
#include "pkcs11_card/signing.hpp"
#include "pkcs11_card/slots.hpp"

namespace vornalt {

namespace {

constexpr std::array<std::string_view, 4> EVIDENCE_LABELS = {"DATA_FILE", "SIGN_DATA_FILE",
                                                             "CERT_RN_FILE", "PHOTO_FILE"};

std::optional<std::string> photo_as_base64(const CardSession& session) {
    const auto photo = read_photo(session);
    if (!photo) return std::nullopt;
    return encode_base64(*photo);
}

}  // namespace

Result<Pkcs11Card> Pkcs11Card::load(const std::string& path) {
    auto context = MiddlewareContext::load(path);
    if (!context) return std::unexpected(context.error());
    return Pkcs11Card(std::move(*context));
}

CardStatus Pkcs11Card::describe() const {
    CardStatus status{.middleware = "beid", .readers = {}, .cardPresent = false};
    if (const auto slots = enumerate_slots(*context_, false)) {
        for (const CK_SLOT_ID slot : *slots) {
            auto name = slot_description(*context_, slot);
            if (name && !name->empty()) status.readers.push_back(std::move(*name));
        }
    }
    // The same rule as opening a session, so status and the other requests agree.
    const auto with_card = slots_with_card(*context_);
    status.cardPresent = with_card && !with_card->empty();
    return status;
}

Result<CardIdentity> Pkcs11Card::read_identity() const {
    auto session = open_session(context_);
    if (!session) return std::unexpected(session.error());
    return CardIdentity{.givenName = std::nullopt,
                        .surname = std::nullopt,
                        .nationalNumber = std::nullopt,
                        .photoB64 = photo_as_base64(*session)};
}

Result<CardBundle> Pkcs11Card::read_bundle() const {
    auto session = open_session(context_);
    if (!session) return std::unexpected(session.error());
    auto data_objects = read_data_objects(*session);
    if (!data_objects) return std::unexpected(data_objects.error());
    auto chain = read_certificate_chain(*session);
    if (!chain) return std::unexpected(chain.error());
    return CardBundle{.certChain = std::move(*chain),
                      .photoB64 = photo_as_base64(*session),
                      .dataObjects = std::move(*data_objects)};
}

Result<SignatureResult> Pkcs11Card::sign_challenge(std::string_view challenge,
                                                   const std::optional<std::string>&) const {
    const auto challenge_bytes = parse_challenge(challenge);
    if (!challenge_bytes) return std::unexpected(challenge_bytes.error());
    auto session = open_session(context_);
    if (!session) return std::unexpected(session.error());
    return sign_with_authentication_key(*session, *challenge_bytes);
}

Result<CardEvidence> Pkcs11Card::read_evidence(std::string_view challenge,
                                               const std::optional<std::string>&) const {
    const auto challenge_bytes = parse_challenge(challenge);
    if (!challenge_bytes) return std::unexpected(challenge_bytes.error());
    auto session = open_session(context_);
    if (!session) return std::unexpected(session.error());

    std::array<Bytes, EVIDENCE_LABELS.size()> files;
    for (std::size_t i = 0; i < EVIDENCE_LABELS.size(); ++i) {
        auto file = read_required_data_object(*session, EVIDENCE_LABELS[i]);
        if (!file) return std::unexpected(file.error());
        files[i] = std::move(*file);
    }
    // The PIN is asked for only once every file is known to be there.
    auto signed_challenge = sign_with_authentication_key(*session, *challenge_bytes);
    if (!signed_challenge) return std::unexpected(signed_challenge.error());
    return CardEvidence{.signed_ = std::move(*signed_challenge),
                        .data_file = std::move(files[0]),
                        .sign_data_file = std::move(files[1]),
                        .cert_rn_file = std::move(files[2]),
                        .photo_file = std::move(files[3])};
}

}  // namespace vornalt
