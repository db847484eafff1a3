#pragma once
// The card backend over the Belgian eID PKCS#11 middleware, loaded for one request.
#include <memory>
#include <string>
#include <vector>

#include "card/card.hpp"

namespace vornalt {

class MiddlewareContext;  // the loaded, initialised library, shared with open sessions

// Where the middleware installs itself on this system, in the order searched.
std::vector<std::string> middleware_candidates();

// One place the bridge looks for the middleware library.
struct MiddlewareCandidate {
    std::string path;
    bool from_variable = false;  // VORNALT_BEID_LIB rather than a fixed install location
    bool exists = false;
};

// Every place in search order: VORNALT_BEID_LIB when it holds a non-empty text, then
// middleware_candidates().
std::vector<MiddlewareCandidate> middleware_search_order();

// The path of the middleware library to load: the first candidate that exists.
// Fails with "no-middleware".
Result<std::string> locate_middleware();

class Pkcs11Card final : public Card {
public:
    // Loads the library and initialises Cryptoki; fails with "middleware-load" or
    // "middleware-init" (the library is released again before that returns).
    static Result<Pkcs11Card> load(const std::string& path);

    CardStatus describe() const override;
    Result<CardIdentity> read_identity() const override;
    Result<CardBundle> read_bundle() const override;
    Result<SignatureResult> sign_challenge(std::string_view challenge,
                                           const std::optional<std::string>& origin) const override;
    Result<CardEvidence> read_evidence(std::string_view challenge,
                                       const std::optional<std::string>& origin) const override;

private:
    explicit Pkcs11Card(std::shared_ptr<const MiddlewareContext> context)
        : context_(std::move(context)) {}
    // Dropping the last holder finalises and unloads the middleware.
    std::shared_ptr<const MiddlewareContext> context_;
};

}  // namespace vornalt
