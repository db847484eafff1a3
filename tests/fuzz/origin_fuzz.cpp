// check_origin against a plain reading of the allow-list: "https://", a host of
// non-empty labels of a-z, 0-9 and '-', optionally ':' and 1 to 5 digits, and the
// service domain's labels at the end of the host's.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "card/error_codes.hpp"
#include "recovery/origin.hpp"

namespace {

std::vector<std::string> labels_of(std::string_view host) {
    std::vector<std::string> labels(1);
    for (char c : host) {
        if (c == '.') {
            labels.emplace_back();
        } else {
            labels.back() += c;
        }
    }
    return labels;
}

bool label_char(char c) {
    return ('a' <= c && c <= 'z') || ('0' <= c && c <= '9') || c == '-';
}

bool reference_allows(std::string_view origin) {
    const std::string_view scheme = "https://";
    if (origin.size() < scheme.size() || origin.substr(0, scheme.size()) != scheme) return false;
    std::string host(origin.substr(scheme.size()));
    if (const auto colon = host.find(':'); colon != std::string::npos) {
        const std::string port = host.substr(colon + 1);
        host.resize(colon);
        if (port.size() < 1 || port.size() > 5) return false;
        for (char c : port) {
            if (c < '0' || c > '9') return false;
        }
    }
    const auto labels = labels_of(host);
    for (const std::string& label : labels) {
        if (label.empty()) return false;
        for (char c : label) {
            if (!label_char(c)) return false;
        }
    }
    const auto domain = labels_of(vornalt::SERVICE_DOMAIN_NAME);
    if (labels.size() < domain.size()) return false;
    for (std::size_t i = 0; i < domain.size(); ++i) {
        if (labels[labels.size() - domain.size() + i] != domain[i]) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string origin(reinterpret_cast<const char*>(data), size);
    const auto answer = vornalt::check_origin(origin);
    if (answer.has_value() != reference_allows(origin)) {
        std::fprintf(stderr, "check_origin %s \"%s\"\n", answer ? "allows" : "refuses",
                     origin.c_str());
        std::abort();
    }
    if (!answer) {
        const vornalt::BridgeError expected{
            vornalt::code::origin_not_allowed,
            "recovery is only available on " + std::string(vornalt::SERVICE_DOMAIN_NAME)};
        if (answer.error() != expected) std::abort();
    }
    return 0;
}
