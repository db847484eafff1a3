// decode_hex_field against a plain decoder: absent, not lowercase hex of even
// length, or the wrong number of bytes, in that order, each with its message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "card/error_codes.hpp"
#include "recovery/recovery_request.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

int nibble(char c) {
    if ('0' <= c && c <= '9') return c - '0';
    if ('a' <= c && c <= 'f') return c - 'a' + 10;
    return -1;
}

vornalt::Result<Bytes> reference_decode(const std::string& name,
                                        const std::optional<std::string>& value, std::size_t size) {
    if (!value) return vornalt::fail(vornalt::code::bad_request, name + " is required");
    Bytes bytes;
    int high = -1;
    for (char c : *value) {
        const int v = nibble(c);
        if (v < 0) break;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0 || bytes.size() * 2 != value->size()) {
        return vornalt::fail(vornalt::code::bad_request, name + " must be lowercase hex (no 0x)");
    }
    if (bytes.size() != size) {
        return vornalt::fail(vornalt::code::bad_request, name + " must be " + std::to_string(size) +
                                                             " bytes (" + std::to_string(size * 2) +
                                                             " hex chars)");
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // First byte: the expected size (0 to 63) and, in its top bit, an absent value.
    const std::size_t wanted = data[0] & 0x3F;
    std::optional<std::string> value;
    if ((data[0] & 0x80) == 0) value.emplace(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string name = "nonce";

    const auto got = vornalt::decode_hex_field(name, value, wanted);
    const auto expected = reference_decode(name, value, wanted);
    const bool same = got.has_value() == expected.has_value() &&
                      (got ? *got == *expected : got.error() == expected.error());
    if (!same) {
        std::fprintf(stderr, "decode_hex_field(\"%s\", %zu) disagrees: %s\n",
                     value.value_or("(absent)").c_str(), wanted,
                     got ? "decoded" : got.error().message.c_str());
        std::abort();
    }
    return 0;
}
