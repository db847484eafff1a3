#pragma once
// Every answer fits in one frame: no request can make the bridge write a frame the
// browser refuses, or end the run by asking for one.
#include <cstddef>
#include <string>

#include "main/response.hpp"
#include "main/version.hpp"

namespace vornalt {

// Appends the JSON text of the response, at most `limit` bytes of it:
// - the response as it is, when it fits;
// - an error response whose message repeats a value of the request: that value cut at a
//   UTF-8 boundary (never inside an escape) and marked with "…";
// - otherwise the error response "internal" saying that the answer exceeds the browser's
//   message limit, with the request's id, or with an empty id when the id alone is too long.
// Fails only when memory runs out, as encode_response does.
bool encode_response_to_fit(const Response& response, std::string& out,
                            std::size_t limit = MAX_MESSAGE_BYTES) noexcept;

}  // namespace vornalt
