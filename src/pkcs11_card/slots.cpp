#include "pkcs11_card/slots.hpp"

#include "pkcs11_card/untrusted_limits.hpp"
#include "pkcs11_card/utf8_text.hpp"

namespace vornalt {

namespace {

// A middleware that keeps saying the list grew is not followed for ever.
constexpr int MAX_SLOT_LIST_FETCHES = 16;

Pkcs11Error absurd_slot_count() {
    return Pkcs11Error::call_failed("GetSlotList", CKR_GENERAL_ERROR);
}

}  // namespace

Pkcs11Result<std::vector<CK_SLOT_ID>> enumerate_slots(const MiddlewareContext& context,
                                                      bool with_token) {
    const CK_BBOOL token_present = with_token ? CK_TRUE : CK_FALSE;
    CK_ULONG count = 0;
    if (auto counted = context.call("GetSlotList", &CK_FUNCTION_LIST::C_GetSlotList, token_present,
                                    CK_SLOT_ID_PTR{nullptr}, &count);
        !counted) {
        return std::unexpected(counted.error());
    }
    std::vector<CK_SLOT_ID> slots;
    for (int fetch = 1;; ++fetch) {
        if (count > MAX_SLOT_COUNT) return std::unexpected(absurd_slot_count());
        slots.assign(count, 0);
        CK_ULONG reported = count;
        auto fetched = context.call("GetSlotList", &CK_FUNCTION_LIST::C_GetSlotList, token_present,
                                    slots.data(), &reported);
        if (fetched && reported <= slots.size()) {
            slots.resize(reported);
            return slots;
        }
        // An empty list goes out as a null pointer, which only asks for the count again.
        if (fetched && !slots.empty()) return std::unexpected(absurd_slot_count());
        // A reader came in between: ask again with room for the new count.
        const bool grew = fetched || fetched.error().return_value() == CKR_BUFFER_TOO_SMALL;
        if (!grew) return std::unexpected(fetched.error());
        if (fetch == MAX_SLOT_LIST_FETCHES) {
            return std::unexpected(fetched ? absurd_slot_count() : fetched.error());
        }
        count = reported;
    }
}

std::vector<CK_SLOT_ID> slots_reporting_token(const MiddlewareContext& context) {
    std::vector<CK_SLOT_ID> with_token;
    const auto all = enumerate_slots(context, false);
    if (!all) return with_token;
    for (const CK_SLOT_ID slot : *all) {
        CK_SLOT_INFO info{};
        if (context.call("GetSlotInfo", &CK_FUNCTION_LIST::C_GetSlotInfo, slot, &info) &&
            (info.flags & CKF_TOKEN_PRESENT) != 0) {
            with_token.push_back(slot);
        }
    }
    return with_token;
}

Pkcs11Result<std::vector<CK_SLOT_ID>> slots_with_card(const MiddlewareContext& context) {
    auto listed = enumerate_slots(context, true);
    if (!listed || !listed->empty()) return listed;
    return slots_reporting_token(context);
}

Pkcs11Status check_token_info(const MiddlewareContext& context, CK_SLOT_ID slot) {
    CK_TOKEN_INFO info{};
    return context.call("GetTokenInfo", &CK_FUNCTION_LIST::C_GetTokenInfo, slot, &info);
}

Pkcs11Result<std::string> slot_description(const MiddlewareContext& context, CK_SLOT_ID slot) {
    CK_SLOT_INFO info{};
    if (auto read = context.call("GetSlotInfo", &CK_FUNCTION_LIST::C_GetSlotInfo, slot, &info);
        !read) {
        return std::unexpected(read.error());
    }
    const std::span<const std::uint8_t> field(info.slotDescription, sizeof(info.slotDescription));
    return padded_field_text(field);
}

}  // namespace vornalt
