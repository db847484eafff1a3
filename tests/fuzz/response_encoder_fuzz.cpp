// The response encoder on responses built from fuzz bytes: the text must read back
// with nlohmann-json as exactly the members that were set, in declaration order, and
// be byte for byte what nlohmann writes for them (compact, same escaping).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "main/response.hpp"

namespace {

using Json = nlohmann::ordered_json;

// Valid UTF-8 text: mostly ASCII (control characters, quotes and backslashes
// included), sometimes any other scalar value.
std::string text(FuzzedDataProvider& in) {
    std::string out;
    const auto count = in.ConsumeIntegralInRange<std::size_t>(0, 24);
    for (std::size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
        const auto b = in.ConsumeIntegral<std::uint8_t>();
        if (b < 0x80) {
            out += static_cast<char>(b);
            continue;
        }
        auto cp = in.ConsumeIntegralInRange<std::uint32_t>(0x80, 0x10FFFF);
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
        if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        }
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

std::optional<std::string> maybe_text(FuzzedDataProvider& in) {
    if (!in.ConsumeBool()) return std::nullopt;
    return text(in);
}

std::optional<std::vector<std::string>> maybe_list(FuzzedDataProvider& in) {
    if (!in.ConsumeBool()) return std::nullopt;
    std::vector<std::string> list(in.ConsumeIntegralInRange<std::size_t>(0, 4));
    for (auto& item : list) item = text(in);
    return list;
}

// The response and, beside it, the members it should encode to, in order.
struct Built {
    vornalt::Response response;
    Json expected = Json::object();
};

template <class T>
void put(Built& built, std::optional<T>& field, const char* key, std::optional<T> value) {
    field = std::move(value);
    if (field) built.expected[key] = *field;
}

Built build(FuzzedDataProvider& in) {
    Built b;
    vornalt::Response& r = b.response;
    r.id = text(in);
    r.ok = in.ConsumeBool();
    b.expected["id"] = r.id;
    b.expected["ok"] = r.ok;
    put(b, r.error, "error", maybe_text(in));
    put(b, r.code, "code", maybe_text(in));
    put(b, r.bridgeVersion, "bridgeVersion", maybe_text(in));
    put(b, r.middleware, "middleware", maybe_text(in));
    put(b, r.readers, "readers", maybe_list(in));
    if (in.ConsumeBool()) put(b, r.cardPresent, "cardPresent", std::optional(in.ConsumeBool()));
    if (in.ConsumeBool()) {
        vornalt::Identity identity{maybe_text(in), maybe_text(in), maybe_text(in)};
        Json nested = Json::object();
        if (identity.givenName) nested["givenName"] = *identity.givenName;
        if (identity.surname) nested["surname"] = *identity.surname;
        if (identity.nationalNumber) nested["nationalNumber"] = *identity.nationalNumber;
        r.identity = identity;
        b.expected["identity"] = nested;
    }
    put(b, r.photoB64, "photoB64", maybe_text(in));
    if (in.ConsumeBool()) {
        std::map<std::string, std::string> objects;
        const auto count = in.ConsumeIntegralInRange<std::size_t>(0, 4);
        for (std::size_t i = 0; i < count; ++i) objects[text(in)] = text(in);
        Json nested = Json::object();
        for (const auto& [key, value] : objects) nested[key] = value;  // map order: byte order
        r.dataObjects = objects;
        b.expected["dataObjects"] = nested;
    }
    put(b, r.signature, "signature", maybe_text(in));
    put(b, r.signedChallenge, "signedChallenge", maybe_text(in));
    put(b, r.alg, "alg", maybe_text(in));
    put(b, r.certChain, "certChain", maybe_list(in));
    put(b, r.enc, "enc", maybe_text(in));
    put(b, r.ciphertext, "ciphertext", maybe_text(in));
    return b;
}

[[noreturn]] void fail(const char* what, const std::string& encoded) {
    std::fprintf(stderr, "%s: %s\n", what, encoded.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const Built built = build(in);
    const auto encoded = vornalt::encode_response(built.response);
    if (!encoded) fail("encoding failed", "");
    const Json parsed = Json::parse(*encoded, nullptr, false);
    if (parsed.is_discarded()) fail("not JSON", *encoded);
    if (parsed != built.expected) fail("members differ", *encoded);
    if (parsed.dump() != *encoded) fail("not the compact form nlohmann writes", *encoded);
    return 0;
}
