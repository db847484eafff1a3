#include "main/response_limit.hpp"

#include <new>
#include <string_view>

#include "card/error_codes.hpp"

namespace vornalt {

namespace {

constexpr std::string_view CUT_MARK = "\xE2\x80\xA6";  // "…"

// How many leading bytes of `value` to keep so that they take at most `budget` bytes once
// written, without splitting a UTF-8 sequence or, in escaped text, an escape.
std::size_t kept_prefix(std::string_view value, std::size_t budget, bool json_escaped) {
    std::size_t kept = 0;
    std::size_t used = 0;
    while (kept < value.size()) {
        const std::size_t next = json_string_byte_size(static_cast<unsigned char>(value[kept]));
        if (used + next > budget) break;
        used += next;
        ++kept;
    }
    while (kept > 0 && kept < value.size() &&
           (static_cast<unsigned char>(value[kept]) & 0xC0) == 0x80) {
        --kept;
    }
    if (json_escaped) {
        for (std::size_t i = 0; i < kept;) {
            if (value[i] != '\\') {
                ++i;
                continue;
            }
            const std::size_t escape = i + 1 < value.size() && value[i + 1] == 'u' ? 6 : 2;
            if (i + escape > kept) return i;
            i += escape;
        }
    }
    return kept;
}

// The message with its quoted value cut to what fits, or nothing when even the bare
// mark does not fit.
std::optional<Response> with_quoted_value_cut(const Response& response, std::size_t limit) {
    const QuotedPart part = *response.quoted_in_error;
    const std::string_view message = *response.error;
    if (part.offset > message.size() || part.length > message.size() - part.offset) {
        return std::nullopt;
    }
    const std::string_view head = message.substr(0, part.offset);
    const std::string_view value = message.substr(part.offset, part.length);
    const std::string_view tail = message.substr(part.offset + part.length);

    Response cut = error_response(response.id, *response.code,
                                  std::string(head) + std::string(CUT_MARK) + std::string(tail));
    std::string bare;
    if (!encode_response(cut, bare) || bare.size() > limit) return std::nullopt;
    const std::size_t kept = kept_prefix(value, limit - bare.size(), part.json_escaped);
    cut.error = std::string(head) + std::string(value.substr(0, kept)) + std::string(CUT_MARK) +
                std::string(tail);
    return cut;
}

bool encode_if_fits(const Response& response, std::string& out, std::size_t limit) {
    const std::size_t start = out.size();
    if (!encode_response(response, out)) return false;
    if (out.size() - start <= limit) return true;
    out.resize(start);
    return false;
}

}  // namespace

bool encode_response_to_fit(const Response& response, std::string& out,
                            std::size_t limit) noexcept {
    try {
        const std::size_t start = out.size();
        if (!encode_response(response, out)) return false;
        const std::size_t full_size = out.size() - start;
        if (full_size <= limit) return true;
        out.resize(start);

        if (!response.ok && response.error && response.code && response.quoted_in_error) {
            if (auto cut = with_quoted_value_cut(response, limit)) {
                if (encode_if_fits(*cut, out, limit)) return true;
            }
        }
        const std::string too_large = "the answer exceeds the browser's 1 MiB message limit (" +
                                      std::to_string(full_size) + " bytes)";
        if (encode_if_fits(error_response(response.id, code::internal, too_large), out, limit)) {
            return true;
        }
        return encode_if_fits(error_response("", code::internal, too_large), out, limit);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace vornalt
