#include "pkcs11_card/object_values.hpp"

#include "pkcs11_card/untrusted_limits.hpp"

namespace vornalt {

namespace {

Pkcs11Status get_attribute(const CardSession& session, CK_OBJECT_HANDLE object,
                           CK_ATTRIBUTE& attribute) {
    return session.context().call("GetAttributeValue", &CK_FUNCTION_LIST::C_GetAttributeValue,
                                  session.handle(), object, &attribute, CK_ULONG{1});
}

}  // namespace

std::optional<Bytes> read_attribute(const CardSession& session, CK_OBJECT_HANDLE object,
                                    CK_ATTRIBUTE_TYPE type) {
    // Sensitive and unknown attributes fail here like everything else: no value.
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    if (!get_attribute(session, object, attribute)) return std::nullopt;
    // Also catches CK_UNAVAILABLE_INFORMATION, which is the largest CK_ULONG.
    if (attribute.ulValueLen > MAX_VALUE_BYTES) return std::nullopt;

    Bytes value(attribute.ulValueLen);
    attribute.pValue = value.data();
    const CK_ULONG capacity = attribute.ulValueLen;
    if (!get_attribute(session, object, attribute)) return std::nullopt;
    if (attribute.ulValueLen > capacity) return std::nullopt;
    value.resize(attribute.ulValueLen);
    return value;
}

std::optional<Bytes> read_object_value(const CardSession& session, CK_OBJECT_HANDLE object) {
    return read_attribute(session, object, CKA_VALUE);
}

}  // namespace vornalt
