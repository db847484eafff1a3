#include "pkcs11_card/card_session.hpp"

#include <string>
#include <vector>

#include "card/error_codes.hpp"
#include "pkcs11_card/slots.hpp"
#include "pkcs11_card/utf8_text.hpp"

namespace vornalt {

namespace {

// Where the user gets the current eID software.
constexpr std::string_view EID_DOWNLOAD_HOST = "eid.belgium.be";

constexpr std::string_view NO_CARD_MESSAGE = "no eID card in the reader";

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) joined += separator;
        joined += parts[i];
    }
    return joined;
}

std::string token_not_recognized_message(const std::string& attempts) {
    return "the eID middleware does not recognize the card on any interface (" + attempts +
           "). Usual causes: the Belgian eID software is older than the card \xE2\x80\x94 update "
           "it from " +
           std::string(EID_DOWNLOAD_HOST) +
           " \xE2\x80\x94 or the card is inserted wrong / not a Belgian eID. Check the card opens "
           "in the eID Viewer first.";
}

// How an attempt names its slot: the reader's name, or "slot <id>" without one.
std::string slot_name(const MiddlewareContext& context, CK_SLOT_ID slot) {
    auto description = slot_description(context, slot);
    if (description) return *description;
    return "slot " + std::to_string(slot);
}

}  // namespace

CardSession::~CardSession() {
    if (context_ == nullptr) return;
    // Nothing useful can be done about a session that will not close.
    (void)context_->call("CloseSession", &CK_FUNCTION_LIST::C_CloseSession, handle_);
}

Result<CardSession> open_session(const std::shared_ptr<const MiddlewareContext>& context) {
    auto slots = enumerate_slots(*context, true);
    if (!slots) return fail(code::session, "slot enumeration failed: " + slots.error().text());
    // A card the middleware left out of its token list is still in the reader, and
    // the user must hear why it cannot be used rather than be asked to insert it.
    // Such a middleware may open a session on a token it cannot read, so the token
    // is first asked to describe itself.
    const bool unlisted = slots->empty();
    if (unlisted) *slots = slots_reporting_token(*context);
    if (slots->empty()) return fail(code::no_card, std::string(NO_CARD_MESSAGE));

    bool all_not_recognized = true;
    std::vector<std::string> attempts;
    for (const CK_SLOT_ID slot : *slots) {
        CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
        Pkcs11Status opened = unlisted ? check_token_info(*context, slot) : Pkcs11Status{};
        if (opened) {
            opened = context->call("OpenSession", &CK_FUNCTION_LIST::C_OpenSession, slot,
                                   CK_FLAGS{CKF_SERIAL_SESSION}, CK_VOID_PTR{nullptr},
                                   CK_NOTIFY{nullptr}, &handle);
        }
        if (opened) return CardSession(context, handle);

        const std::string failure = opened.error().text();
        if (lowercase_ascii(failure).find("not recognize") == std::string::npos) {
            all_not_recognized = false;
        }
        attempts.push_back(slot_name(*context, slot) + ": " + failure);
    }
    const std::string joined = join(attempts, "; ");
    if (all_not_recognized) {
        return fail(code::token_not_recognized, token_not_recognized_message(joined));
    }
    return fail(code::session, "could not open a session on any slot (" + joined + ")");
}

}  // namespace vornalt
