#pragma once
// Signing a challenge with the card's Authentication key, after the middleware has
// asked the user for the PIN.
#include <array>
#include <cstdint>

#include "card/card.hpp"
#include "pkcs11_card/card_session.hpp"

namespace vornalt {

// Logs in, finds the "Authentication" private key, signs (ECDSA over SHA-256 or
// SHA-384, or RSA PKCS#1 v1.5 over SHA-256), reads the certificate chain and logs
// out. After a failure past the login no logout is made; closing the session ends it.
Result<SignatureResult> sign_with_authentication_key(const CardSession& session,
                                                     const std::array<std::uint8_t, 32>& challenge);

}  // namespace vornalt
