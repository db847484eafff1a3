#include "main/dispatch.hpp"

#include "card/encoding.hpp"
#include "card/error_codes.hpp"
#include "main/version.hpp"
#include "recovery/run_recovery.hpp"

namespace vornalt {

namespace {

Response success(const std::string& id) {
    Response response;
    response.id = id;
    return response;
}

Response status(const std::string& id, const Card& card) {
    CardStatus status = card.describe();
    Response response = success(id);
    response.bridgeVersion = std::string(BRIDGE_VERSION);
    response.middleware = std::move(status.middleware);
    response.readers = std::move(status.readers);
    response.cardPresent = status.cardPresent;
    return response;
}

Response read_identity(const std::string& id, const Card& card) {
    auto identity = card.read_identity();
    if (!identity) return error_response(id, identity.error());
    Response response = success(id);
    response.identity = Identity{std::move(identity->givenName), std::move(identity->surname),
                                 std::move(identity->nationalNumber)};
    response.photoB64 = std::move(identity->photoB64);
    return response;
}

Response read_bundle(const std::string& id, const Card& card) {
    auto bundle = card.read_bundle();
    if (!bundle) return error_response(id, bundle.error());
    Response response = success(id);
    response.photoB64 = std::move(bundle->photoB64);
    response.dataObjects = std::move(bundle->dataObjects);
    response.certChain = std::move(bundle->certChain);
    return response;
}

Response sign_challenge(const std::string& id, const Request& request, const Card& card) {
    if (!request.challenge) return error_response(id, code::bad_challenge, "challenge is required");
    auto signature = card.sign_challenge(*request.challenge, request.origin);
    if (!signature) return error_response(id, signature.error());
    Response response = success(id);
    response.signature = std::move(signature->signature);
    response.signedChallenge = std::move(signature->signedChallenge);
    response.alg = std::move(signature->alg);
    response.certChain = std::move(signature->certChain);
    return response;
}

RecoveryFields recovery_fields(const Request& request) {
    return RecoveryFields{request.challenge,
                          request.origin,
                          request.op,
                          request.did,
                          request.key,
                          request.appAttestKeyId,
                          request.pairingSessionId,
                          request.nonce,
                          request.challengeBlockHash,
                          request.ephX25519Pub};
}

Response recovery_challenge(const std::string& id, const Request& request, const Card& card,
                            const ConfirmFn& confirm) {
    auto reply = run_recovery(recovery_fields(request), card, confirm);
    if (!reply) return error_response(id, reply.error());
    Response response = success(id);
    response.signedChallenge = std::move(reply->signedChallenge);
    response.enc = encode_base64(reply->sealed.enc);
    response.ciphertext = encode_base64(reply->sealed.ciphertext);
    return response;
}

}  // namespace

Response dispatch_request(const std::string& id, const std::string& type, const Request& request,
                          const Card& card, const ConfirmFn& confirm) {
    if (type == "status") return status(id, card);
    if (type == "readIdentity") return read_identity(id, card);
    if (type == "readBundle") return read_bundle(id, card);
    if (type == "signChallenge") return sign_challenge(id, request, card);
    if (type == "recoveryChallenge") return recovery_challenge(id, request, card, confirm);
    static constexpr std::string_view UNKNOWN = "unknown request type '";
    return error_response(id, code::unknown_request, std::string(UNKNOWN) + type + "'",
                          QuotedPart{UNKNOWN.size(), type.size(), false});
}

}  // namespace vornalt
