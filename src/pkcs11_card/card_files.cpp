#include "pkcs11_card/card_files.hpp"

#include <array>

#include "card/encoding.hpp"
#include "card/error_codes.hpp"
#include "pkcs11_card/object_search.hpp"
#include "pkcs11_card/object_values.hpp"
#include "pkcs11_card/utf8_text.hpp"

namespace vornalt {

namespace {

constexpr std::array<std::string_view, 3> PHOTO_LABELS = {"Photo", "PHOTO_FILE", "FACE_PHOTO"};
constexpr std::string_view AUTHENTICATION_LABEL = "Authentication";
constexpr std::array<std::string_view, 2> ISSUER_CERTIFICATE_LABELS = {"CA", "Root"};

// The bundle key of the object at `position`: its label as text, or a stand-in.
std::string data_object_key(const CardSession& session, CK_OBJECT_HANDLE object,
                            std::size_t position) {
    const auto label = read_attribute(session, object, CKA_LABEL);
    std::string key = label ? decode_utf8_lossy(*label) : std::string();
    if (key.empty()) key = "UNLABELED_" + std::to_string(position);
    return key;
}

}  // namespace

Result<Bytes> read_required_data_object(const CardSession& session, std::string_view label) {
    auto found = find_first_object(session, CKO_DATA, label);
    if (!found) return fail(code::data, found.error());
    std::optional<Bytes> value;
    if (*found) value = read_object_value(session, **found);
    if (!value || value->empty()) {
        return fail(code::card_evidence_missing, std::string(label) + " is not on the card");
    }
    return std::move(*value);
}

std::optional<Bytes> read_photo(const CardSession& session) {
    for (const std::string_view label : PHOTO_LABELS) {
        auto found = find_first_object(session, CKO_DATA, label);
        if (!found || !*found) continue;
        auto value = read_object_value(session, **found);
        if (value && !value->empty()) return value;
    }
    return std::nullopt;
}

Result<std::vector<std::string>> read_certificate_chain(const CardSession& session) {
    auto found = find_first_object(session, CKO_CERTIFICATE, AUTHENTICATION_LABEL);
    if (!found) return fail(code::cert, found.error());
    if (!*found)
        return fail(code::cert_not_found, "Authentication certificate not found on the card");
    // An empty value is no certificate: the chain would start with "".
    const auto authentication = read_object_value(session, **found);
    if (!authentication || authentication->empty()) {
        return fail(code::cert, "could not read Authentication certificate value");
    }

    std::vector<std::string> chain = {encode_base64(*authentication)};
    for (const std::string_view label : ISSUER_CERTIFICATE_LABELS) {
        auto issuer = find_first_object(session, CKO_CERTIFICATE, label);
        if (!issuer || !*issuer) continue;
        if (const auto value = read_object_value(session, **issuer); value && !value->empty()) {
            chain.push_back(encode_base64(*value));
        }
    }
    return chain;
}

Result<DataObjectMap> read_data_objects(const CardSession& session) {
    CK_OBJECT_CLASS data_class = CKO_DATA;
    std::array<CK_ATTRIBUTE, 1> search_template = {{{CKA_CLASS, &data_class, sizeof(data_class)}}};
    auto objects = find_objects(session, search_template);
    if (!objects) return fail(code::data, "find_objects(DATA): " + objects.error().text());

    DataObjectMap entries;
    for (std::size_t position = 0; position < objects->size(); ++position) {
        const CK_OBJECT_HANDLE object = (*objects)[position];
        std::string key = data_object_key(session, object, position);
        const auto value = read_object_value(session, object);
        if (!value || value->empty()) continue;
        // A repeated key is made unique by position. Should a label already look like
        // such a key, the suffix is added again rather than overwrite that entry.
        while (entries.contains(key)) key += "__" + std::to_string(position);
        entries.emplace(std::move(key), encode_base64(*value));
    }
    return entries;
}

}  // namespace vornalt
