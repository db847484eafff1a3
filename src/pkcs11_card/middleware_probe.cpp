#include "pkcs11_card/middleware_probe.hpp"

#include <algorithm>

#include "pkcs11_card/card_session.hpp"
#include "pkcs11_card/slots.hpp"
#include "pkcs11_card/utf8_text.hpp"

namespace vornalt {

namespace {

// A blank-padded Cryptoki text field as trimmed text.
template <std::size_t N>
std::string padded_text(const CK_UTF8CHAR (&field)[N]) {
    return padded_field_text(std::span<const std::uint8_t>(field, N));
}

std::string version_text(const CK_VERSION& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor);
}

Pkcs11Result<MiddlewareInfo> read_info(const MiddlewareContext& context) {
    CK_INFO info{};
    if (auto read = context.call("GetInfo", &CK_FUNCTION_LIST::C_GetInfo, &info); !read) {
        return std::unexpected(read.error());
    }
    return MiddlewareInfo{.manufacturer = padded_text(info.manufacturerID),
                          .description = padded_text(info.libraryDescription),
                          .library_version = version_text(info.libraryVersion),
                          .cryptoki_version = version_text(info.cryptokiVersion)};
}

Pkcs11Result<std::string> read_token_label(const MiddlewareContext& context, CK_SLOT_ID slot) {
    CK_TOKEN_INFO info{};
    if (auto read = context.call("GetTokenInfo", &CK_FUNCTION_LIST::C_GetTokenInfo, slot, &info);
        !read) {
        return std::unexpected(read.error());
    }
    return padded_text(info.label);
}

void probe_readers(const std::shared_ptr<const MiddlewareContext>& context,
                   MiddlewareProbe& probe) {
    probe.info = read_info(*context);
    const auto slots = enumerate_slots(*context, false);
    if (!slots) {
        probe.reader_list_failure = slots.error();
        return;
    }
    // The same rule as status and the card requests for whether a card is in.
    const auto with_card = slots_with_card(*context);
    for (const CK_SLOT_ID slot : *slots) {
        ReaderProbe reader;
        auto name = slot_description(*context, slot);
        reader.name = name ? *name : "slot " + std::to_string(slot);
        reader.card_present = with_card && std::ranges::find(*with_card, slot) != with_card->end();
        if (reader.card_present) reader.token_label = read_token_label(*context, slot);
        probe.readers.push_back(std::move(reader));
    }
    // Opened and closed again at once, as a card operation would before reading.
    if (auto session = open_session(context); session) {
        probe.card_session = Result<void>{};
    } else {
        probe.card_session = std::unexpected(session.error());
    }
}

}  // namespace

MiddlewareProbe probe_middleware() {
    MiddlewareProbe probe{.candidates = middleware_search_order(), .located = locate_middleware()};
    if (!probe.located) return probe;
    auto context = MiddlewareContext::load_in_stages(*probe.located);
    if (!context) {
        probe.load_failure = std::move(context.error());
        return probe;
    }
    probe_readers(*context, probe);
    return probe;
}

}  // namespace vornalt
