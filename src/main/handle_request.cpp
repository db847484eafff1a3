#include "main/handle_request.hpp"

#include <new>

#include "card/error_codes.hpp"
#include "card/mock_card.hpp"
#include "crypto/libcrypto.hpp"
#include "main/dispatch.hpp"
#include "main/request.hpp"
#include "pkcs11_card/pkcs11_card.hpp"
#include "recovery/confirm.hpp"

namespace vornalt {

namespace {

// The requests that hash or seal with libcrypto; the others never load it.
bool needs_libcrypto(std::string_view type) {
    return type == "signChallenge" || type == "recoveryChallenge";
}

Response handle_decoded(const Request& request, bool use_mock, CardOrigins card_origins) {
    const std::string id = request.id;
    const std::string type = request.type;
    // Before any middleware is loaded: a page turned away learns nothing of the machine.
    if (auto allowed = check_card_origin(type, request.origin, card_origins); !allowed) {
        return error_response(id, allowed.error());
    }
    if (use_mock) return dispatch_request(id, type, request, MockCard{}, confirm_mock);

    // The system's libcrypto before the middleware: a middleware that brings its own
    // libcrypto.so.3 would otherwise have the dynamic loader hand its copy to the bridge,
    // for the rest of the process. Loaded now, it is the copy the middleware gets as
    // well. A failure is kept and reported where libcrypto is first used.
    if (needs_libcrypto(type)) (void)crypto::libcrypto();
    auto path = locate_middleware();
    if (!path) return error_response(id, path.error());
    auto card = Pkcs11Card::load(*path);
    if (!card) return error_response(id, card.error());
    return dispatch_request(id, type, request, *card, confirm_with_dialog);
    // The card goes out of scope here: the middleware is finalised and unloaded.
}

}  // namespace

Response handle_request(std::string_view payload, bool use_mock, CardOrigins card_origins) {
    std::string id;  // empty until the request is decoded
    try {
        auto request = decode_request(payload);
        if (!request) {
            static constexpr std::string_view PREFIX = "invalid request JSON: ";
            std::optional<QuotedPart> quoted = request.error().quoted;
            if (quoted) quoted->offset += PREFIX.size();
            return error_response("", code::bad_json,
                                  std::string(PREFIX) + request.error().description, quoted);
        }
        id = request->id;
        return handle_decoded(*request, use_mock, card_origins);
    } catch (const std::bad_alloc&) {
        return error_response(std::move(id), code::internal, "out of memory");
    } catch (const std::exception& failure) {
        // Nothing below is meant to throw; should a library do so, the request fails alone.
        return error_response(std::move(id), code::internal, failure.what());
    }
}

}  // namespace vornalt
