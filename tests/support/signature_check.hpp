#pragma once
// Independent OpenSSL checks of what the bridge answers, so tests never rely on the
// program's own encoders to judge its output.
#include <optional>
#include <string>
#include <string_view>

namespace vornalt::test {

// Standard base64 with padding, no line breaks.
std::string base64(std::string_view bytes);

// The bytes of a hex text, or nothing when it is not hex of even length.
std::optional<std::string> from_hex(std::string_view hex);

// Verifies a signature over message with the public key of a DER certificate, hashing
// with digest ("SHA256", "SHA384"). RSA keys use PKCS#1 v1.5, EC keys DER ECDSA.
// Empty when it verifies; otherwise why not.
std::string verify_with_certificate(std::string_view certificate_der, const char* digest,
                                    std::string_view message, std::string_view signature);

}  // namespace vornalt::test
