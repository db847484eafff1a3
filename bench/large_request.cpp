#include "large_request.hpp"

#include <cstddef>

namespace vornalt::bench {

namespace {

constexpr std::size_t TOTAL_BYTES = 1048576;

// Strings with escapes, numbers of each kind, literals, nesting: what real JSON holds.
std::string record(std::size_t i) {
    const std::string n = std::to_string(i);
    return R"({"name":"item )" + n + R"(","count":)" + n + R"(,"ratio":)" + n +
           R"(.25e-3,"delta":-)" + n + R"(,"flags":[true,false,null],"note":"a \"quoted\" )" +
           R"(word, a back\\slash, a tab\t and \u00e9","tags":["x","y",{"deep":[[1],[2]]}]})";
}

}  // namespace

std::string large_request() {
    std::string json = R"({"id":"big","type":"status","extra":{"items":[)";
    for (std::size_t i = 0; json.size() < TOTAL_BYTES / 2; ++i) {
        if (i != 0) json += ',';
        json += record(i);
    }
    json += R"(],"blob":")";
    const std::string tail = R"("}})";
    json.append(TOTAL_BYTES - json.size() - tail.size(), 'A');
    json += tail;
    return json;
}

}  // namespace vornalt::bench
