#pragma once
// A look at the middleware for a person diagnosing the bridge: where it was looked
// for, how far loading got, what it says about itself, its readers and the card.
// It goes through the same doors as a request and never logs in or signs.
#include <optional>
#include <string>
#include <vector>

#include "pkcs11_card/middleware_context.hpp"
#include "pkcs11_card/pkcs11_card.hpp"

namespace vornalt {

struct MiddlewareInfo {
    std::string manufacturer;
    std::string description;
    std::string library_version;   // "major.minor"
    std::string cryptoki_version;  // "major.minor"
};

struct ReaderProbe {
    std::string name;  // the slot description, or "slot <id>" when it cannot be read
    bool card_present = false;
    // For a slot with a card: the token's label, or why C_GetTokenInfo failed.
    std::optional<Pkcs11Result<std::string>> token_label;
};

struct MiddlewareProbe {
    std::vector<MiddlewareCandidate> candidates;  // in the bridge's search order
    Result<std::string> located = std::string();  // the library a request would load
    // Set once a located library failed to load, get its function list or initialise.
    std::optional<LoadFailure> load_failure = std::nullopt;
    // The rest only once the middleware is initialised.
    std::optional<Pkcs11Result<MiddlewareInfo>> info = std::nullopt;
    std::optional<Pkcs11Error> reader_list_failure = std::nullopt;
    std::vector<ReaderProbe> readers = {};
    // What a card operation meets when it opens its session: success, or "no-card",
    // "token-not-recognized" or "session" with the request's own message.
    std::optional<Result<void>> card_session = std::nullopt;
};

// Runs every step; the middleware is finalised and unloaded before this returns.
MiddlewareProbe probe_middleware();

}  // namespace vornalt
