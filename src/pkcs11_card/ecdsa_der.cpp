#include "pkcs11_card/ecdsa_der.hpp"

#include <span>

namespace vornalt {

namespace {

constexpr std::uint8_t DER_INTEGER = 0x02;
constexpr std::uint8_t DER_SEQUENCE = 0x30;

// Short form below 128; above, 0x80 + the count of big-endian length bytes (0x81 for
// the lengths a card's curve produces, longer forms only for outsized input).
void append_der_length(Bytes& out, std::size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    Bytes digits;
    for (; length != 0; length >>= 8)
        digits.insert(digits.begin(), static_cast<std::uint8_t>(length));
    out.push_back(static_cast<std::uint8_t>(0x80 | digits.size()));
    out.insert(out.end(), digits.begin(), digits.end());
}

// An unsigned big-endian integer as DER: minimal, with a 0x00 ahead of a set top bit.
Bytes der_integer(std::span<const std::uint8_t> value) {
    while (value.size() > 1 && value.front() == 0x00) value = value.subspan(1);
    Bytes content;
    if (value.front() & 0x80) content.push_back(0x00);
    content.insert(content.end(), value.begin(), value.end());
    Bytes encoded = {DER_INTEGER};
    append_der_length(encoded, content.size());
    encoded.insert(encoded.end(), content.begin(), content.end());
    return encoded;
}

}  // namespace

Bytes ecdsa_raw_to_der(const Bytes& raw) {
    if (raw.empty() || raw.size() % 2 != 0) return raw;
    const std::span<const std::uint8_t> whole(raw);
    const Bytes r = der_integer(whole.first(raw.size() / 2));
    const Bytes s = der_integer(whole.last(raw.size() / 2));
    const std::size_t length = r.size() + s.size();

    Bytes sequence = {DER_SEQUENCE};
    append_der_length(sequence, length);
    sequence.insert(sequence.end(), r.begin(), r.end());
    sequence.insert(sequence.end(), s.begin(), s.end());
    return sequence;
}

}  // namespace vornalt
