// The request decoder on arbitrary payloads: every answer is a Request or one
// "bad-json" description line ending in " at line L column C", never anything else,
// and a payload it accepts is JSON that nlohmann reads the same way.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>
#include <string_view>

#include "main/request.hpp"

namespace {

void require(bool condition, const char* what, std::string_view payload) {
    if (condition) return;
    std::fprintf(stderr, "%s for a payload of %zu bytes\n", what, payload.size());
    std::abort();
}

bool is_description_line(const std::string& text) {
    static const std::regex form(R"([^\n]+ at line [1-9][0-9]* column (0|[1-9][0-9]*))");
    return std::regex_match(text, form);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    const auto decoded = vornalt::decode_request(payload);
    if (!decoded) {
        require(is_description_line(decoded.error().description), "malformed description", payload);
        return 0;
    }
    // Accepted: it must be well-formed JSON, and in the object form id and type are the
    // members nlohmann reads (known keys never repeat in an accepted payload). nlohmann
    // refuses one kind of well-formed JSON that the decoder skips in unknown members: a
    // number beyond the range of a double.
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(payload);
    } catch (const nlohmann::json::out_of_range& error) {
        require(error.id == 406, "accepted a payload that nlohmann refuses", payload);
        return 0;
    } catch (const nlohmann::json::exception&) {
        require(false, "accepted a payload that is not JSON", payload);
    }
    require(json.is_object() || json.is_array(), "accepted a scalar", payload);
    if (json.is_object()) {
        require(json.at("id") == decoded->id, "id differs from nlohmann's", payload);
        require(json.at("type") == decoded->type, "type differs from nlohmann's", payload);
    } else {
        require(json.size() >= 2 && json.size() <= 12, "array length out of range", payload);
        require(json[0] == decoded->id && json[1] == decoded->type, "array id/type differ",
                payload);
    }
    return 0;
}
