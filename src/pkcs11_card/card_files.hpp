#pragma once
// What the card holds for reading: data objects, the photo and the certificates.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "card/card.hpp"
#include "pkcs11_card/card_session.hpp"

namespace vornalt {

// The non-empty value of the first data object with this label. Fails with "data"
// (search failed) or "card-evidence-missing".
Result<Bytes> read_required_data_object(const CardSession& session, std::string_view label);

// The first non-empty photo under "Photo", "PHOTO_FILE", "FACE_PHOTO", or nothing.
std::optional<Bytes> read_photo(const CardSession& session);

// Base64 of the Authentication certificate, then CA and Root when present. Fails
// with "cert" or "cert-not-found".
Result<std::vector<std::string>> read_certificate_chain(const CardSession& session);

// Every data object with a non-empty value, by label (or a stand-in key), as base64.
// Fails with "data" when the objects cannot be listed.
Result<DataObjectMap> read_data_objects(const CardSession& session);

}  // namespace vornalt
