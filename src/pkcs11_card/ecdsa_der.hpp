#pragma once
// The card's raw ECDSA output (r then s) as the DER SEQUENCE verifiers expect.
#include "card/card.hpp"

namespace vornalt {

// Splits even-length input into r and s and wraps them as two DER INTEGERs in a
// SEQUENCE. Empty or odd-length input comes back unchanged.
Bytes ecdsa_raw_to_der(const Bytes& raw);

}  // namespace vornalt
