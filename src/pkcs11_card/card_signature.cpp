#include "pkcs11_card/card_signature.hpp"

#include <algorithm>

#include "pkcs11_card/untrusted_limits.hpp"

namespace vornalt {

namespace {

Pkcs11Status sign_into(const CardSession& session, std::span<const std::uint8_t> data,
                       CK_BYTE_PTR output, CK_ULONG& length) {
    auto status = session.context().call("Sign", &CK_FUNCTION_LIST::C_Sign, session.handle(),
                                         const_cast<CK_BYTE_PTR>(data.data()),
                                         static_cast<CK_ULONG>(data.size()), output, &length);
    if (status && length > MAX_VALUE_BYTES) {
        return std::unexpected(Pkcs11Error::call_failed("Sign", CKR_GENERAL_ERROR));
    }
    return status;
}

}  // namespace

Pkcs11Result<Bytes> sign_on_card(const CardSession& session, CK_OBJECT_HANDLE key,
                                 CK_MECHANISM_TYPE mechanism, std::span<const std::uint8_t> data) {
    CK_MECHANISM parameters{mechanism, nullptr, 0};
    if (auto started = session.context().call("SignInit", &CK_FUNCTION_LIST::C_SignInit,
                                              session.handle(), &parameters, key);
        !started) {
        return std::unexpected(started.error());
    }
    CK_ULONG length = 0;
    if (auto measured = sign_into(session, data, nullptr, length); !measured) {
        return std::unexpected(measured.error());
    }
    // Never a null buffer here, even for a length of 0: that would be another length query,
    // leaving the operation active and nothing signed.
    const std::size_t asked = length;
    Bytes signature(std::max<std::size_t>(asked, 1), 0);
    if (auto made = sign_into(session, data, signature.data(), length); !made) {
        return std::unexpected(made.error());
    }
    // No signature at all, or more bytes than the buffer holds, is no signature: zero bytes
    // appended to a real one would be reported as good.
    if (length == 0 || length > asked) {
        return std::unexpected(Pkcs11Error::call_failed("Sign", CKR_GENERAL_ERROR));
    }
    signature.resize(length);
    return signature;
}

}  // namespace vornalt
